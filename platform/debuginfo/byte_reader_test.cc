#include "platform/debuginfo/byte_reader.h"

#include "platform/debuginfo/line_program.h"

#include "platform/debuginfo/elf_file.h"

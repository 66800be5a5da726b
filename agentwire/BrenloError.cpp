#include "agentwire/BrenloError.h"

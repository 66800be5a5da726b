#include "brenlo-mcp/Usage.h"

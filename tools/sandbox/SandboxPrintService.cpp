#include "SandboxPrintService.h"

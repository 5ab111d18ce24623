#include "SandboxPlatform.h"

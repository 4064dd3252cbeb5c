// The helper's client moved to client/, shared with the helper; this name
// stays for the commands that include it from here.
#pragma once

#include "client/HelperClient.h"

// The host calls of the child runner live with the other host calls.
#pragma once

#include "platform/hostio/host_process.h"

// Every host service bridge of the module.
#pragma once

#include "host/bridges_core.h"
#include "host/bridges_data.h"
#include "host/bridges_output.h"

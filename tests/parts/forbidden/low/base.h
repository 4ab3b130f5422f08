#pragma once
#include "high/top.h"  // a lower part reaching up

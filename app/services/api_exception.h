#pragma once
// ApiException lives with the other failure kinds.
#include "services/failures.h"

#include "util/logging.h"

#include "util/startup.h"

namespace keygen {

void Init() {}

}  // namespace keygen

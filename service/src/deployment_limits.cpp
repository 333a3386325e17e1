#include "ferrydock/limits.hpp"

namespace ferrydock {

// The shipped program: the defaults are the product's values.
const ProgramLimits& deployment_limits() {
    static const ProgramLimits limits{};
    return limits;
}

}  // namespace ferrydock

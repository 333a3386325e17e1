#pragma once
// Visitor built from lambdas, for std::visit over the message variants.

namespace corvent::helper {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace corvent::helper

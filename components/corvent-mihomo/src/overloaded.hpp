#pragma once
// Visitor built from lambdas, for std::visit over the route variants.

namespace corvent::mihomo {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace corvent::mihomo

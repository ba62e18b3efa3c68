// A visitor made of lambdas, for std::visit over the clip variants.
#pragma once

namespace varn::detail {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace varn::detail

// The catch point every back end wraps around the layer's event handlers, so
// an error never unwinds through system or toolkit code.
#pragma once

#include <exception>
#include <utility>

namespace toolkit {

// Reports the error through the application's error report; never throws.
void ReportEscapedError(const std::exception_ptr& error) noexcept;

template <class Handler>
void GuardedDispatch(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ReportEscapedError(std::current_exception());
    }
}

}  // namespace toolkit

#include "PLOVENFaldimere/Foundation/ExceptionText.hpp"

namespace ploven {

std::string exceptionText(const std::exception_ptr& failure, std::string_view whenUnknown) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return std::string(whenUnknown);
    }
}

}  // namespace ploven

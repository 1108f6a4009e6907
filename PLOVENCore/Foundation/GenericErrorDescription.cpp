/*
 * Builds one fixed English sentence around the domain and the code in decimal.
 */
#include "PLOVENCore/Foundation/GenericErrorDescription.hpp"

namespace ploven {

std::string genericErrorDescription(std::string_view domain, std::int64_t code) {
    return "The operation couldn't be completed. (" + std::string(domain) + " error " + std::to_string(code) + ".)";
}

}  // namespace ploven

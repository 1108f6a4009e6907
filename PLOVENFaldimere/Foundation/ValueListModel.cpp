/*
 * Answers the `count` property through the concrete model's virtual `rowCount`.
 */
#include "PLOVENFaldimere/Foundation/ValueListModel.hpp"

namespace ploven {

int ValueListModelBase::count() const { return rowCount(); }

}  // namespace ploven

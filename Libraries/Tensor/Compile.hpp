#pragma once

// Graph compilation. Evaluation is eager on the CPU and the kernels are already fused where it pays, so there
// is no graph to trace: the compiled function is the function itself and gives the same results for every
// input shape.

#include <utility>

namespace tensor {

template <class Function>
Function compile(Function function) {
    return function;
}

} // namespace tensor

#pragma once

// The whole array framework.

#include "Libraries/Tensor/Allocator.hpp"
#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Compile.hpp"
#include "Libraries/Tensor/Device.hpp"
#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/fast/Attention.hpp"
#include "Libraries/Tensor/fast/Normalization.hpp"
#include "Libraries/Tensor/fast/Rope.hpp"
#include "Libraries/Tensor/ops/Convolution.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/ops/Sort.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

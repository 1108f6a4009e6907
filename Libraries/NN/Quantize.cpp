/*
 * Walks a module tree, builds the quantised form of each selected layer on the side and swaps them
 * all in with one update at the end. Both quantize overloads run through replaceLayers and differ
 * in their callback: the first passes over a layer that does not fit the groups, the second
 * throws. As the model is not updated during the walk, an exception there means no layer has been
 * replaced.
 */
#include "Libraries/NN/Quantize.hpp"

#include <vector>

namespace nn {

namespace {

// The last extent of the module's own "weight", the axis that quantisation groups.
std::optional<std::int64_t> weightRowLength(const Module& module) {
    // Kept in a local because find returns a pointer into this tree.
    const ModuleParameters parameters = module.parameters();
    const auto* weight = parameters.find("weight");
    if (!weight || !weight->asValue()) {
        return std::nullopt;
    }
    return weight->asValue()->dim(-1);
}

bool isQuantizable(const Module& module) {
    // A quantised layer derives from its float layer, whose toQuantized it overrides to throw, so
    // the second cast has to keep it out.
    return dynamic_cast<const Quantizable*>(&module) && !dynamic_cast<const Quantized*>(&module);
}

bool startsBelow(const std::string& path, const std::vector<std::string>& replaced) {
    for (const std::string& parent : replaced) {
        // The dot keeps "layers.1" from claiming "layers.10"; a path equal to the parent does not
        // count as below it.
        if (path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '.') {
            return true;
        }
    }
    return false;
}

// Quantises what `choose` selects; `choose` may throw to refuse the whole call.
void replaceLayers(Module& model,
                   const std::function<std::optional<QuantizationParameters>(const std::string&, const Module&)>& choose) {
    std::vector<std::pair<std::string, std::shared_ptr<Module>>> replacements;
    std::vector<std::string> replaced;
    for (const auto& [path, module] : model.namedModules()) {
        // A layer inside one that is being replaced goes away with it. Only paths already chosen
        // are compared, so this relies on parents being visited before their children.
        if (!isQuantizable(*module) || startsBelow(path, replaced)) {
            continue;
        }
        const std::optional<QuantizationParameters> parameters = choose(path, *module);
        if (!parameters) {
            continue;
        }
        try {
            replacements.emplace_back(path, dynamic_cast<const Quantizable&>(*module).toQuantized(
                                                parameters->groupSize, parameters->bits, parameters->mode));
        } catch (const tensor::InvalidArgument& error) {
            throw tensor::InvalidArgument("[quantize] Layer \"" + path + "\": " + error.what());
        }
        replaced.push_back(path);
    }
    // The dotted paths become a tree shaped like the model's children: "layers.2.proj" alone gives
    // a list of three under "layers", its first two elements empty.
    model.update(ModuleChildren::unflattened(replacements), VerifyUpdate::noUnusedKeys);
}

} // namespace

void quantize(Module& model, int groupSize, int bits, tensor::QuantizationMode mode,
              const std::function<bool(const std::string&, const Module&)>& predicate) {
    const QuantizationParameters parameters{groupSize, bits, mode};
    replaceLayers(model, [&](const std::string& path, const Module& module) -> std::optional<QuantizationParameters> {
        const std::optional<std::int64_t> length = weightRowLength(module);
        // The predicate comes last, so it is not asked about layers that cannot be split into
        // groups.
        if (!length || *length % groupSize != 0 || (predicate && !predicate(path, module))) {
            return std::nullopt;
        }
        return parameters;
    });
}

void quantize(Module& model, const QuantizationFilter& filter) {
    replaceLayers(model, [&](const std::string& path, const Module& module) -> std::optional<QuantizationParameters> {
        std::optional<QuantizationParameters> parameters = filter(path, module);
        if (parameters) {
            const std::optional<std::int64_t> length = weightRowLength(module);
            // The group size is checked before it divides. Rows of 100 values in groups of 64
            // leave 36 over and are refused; a layer without a weight is refused too, reported as
            // rows of 0.
            if (!length || parameters->groupSize <= 0 || *length % parameters->groupSize != 0) {
                throw tensor::InvalidArgument("[quantize] Layer \"" + path + "\" has rows of " +
                                              std::to_string(length.value_or(0)) + " values, not a whole number of " +
                                              std::to_string(parameters->groupSize) + "-value groups.");
            }
        }
        return parameters;
    });
}

} // namespace nn

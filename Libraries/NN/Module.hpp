#pragma once

// The base of every layer and model: a module owns arrays (parameters) and child modules under string keys,
// and the dotted key paths through the tree are the parameter names a checkpoint uses.
//
// A layer declares its state in its constructor, as members registered under their keys:
//
//     class FeedForward : public nn::Module {
//     public:
//         FeedForward(int dimensions, int hidden)
//             : gateProj_(std::make_shared<nn::Linear>(dimensions, hidden, false)),
//               upProj_(std::make_shared<nn::Linear>(dimensions, hidden, false)),
//               downProj_(std::make_shared<nn::Linear>(hidden, dimensions, false)) {
//             registerModule("gate_proj", gateProj_);    // a child: "gate_proj.weight", ...
//             registerModule("up_proj", upProj_);
//             registerModule("down_proj", downProj_);
//             registerParameter("scale", scale_);        // an array of the module itself: "scale"
//         }
//         Array operator()(const Array& x) const { return (*downProj_)(nn::swiglu((*gateProj_)(x), (*upProj_)(x))); }
//     private:
//         std::shared_ptr<nn::Linear> gateProj_, upProj_, downProj_;
//         Array scale_ = nn::placeholder({1});
//     };
//
// - A list of children is a std::vector<std::shared_ptr<M>> registered with registerModules("layers", layers_);
//   element i is under "layers.i".
// - A child held in a null shared_ptr, or a parameter in an empty std::optional<Array>, is absent: it has no
//   names and an update may not set it.
// - Children are replaceable: update(modules) stores a new module into the registered member, which must be
//   able to hold it (a QuantizedLinear into a std::shared_ptr<Linear>, for example).
// - Layers built from sizes hold placeholders (see placeholder below) until update installs real weights, so a
//   model of any size is built without memory for its weights.
// - Modules are neither copied nor moved (members are registered by address); hold them in shared_ptrs.
// - A checkpoint is installed with model.update(ModuleParameters::unflattened(weights), VerifyUpdate::all), after
//   quantize (Quantize.hpp) has swapped in the quantised layers the checkpoint holds.
// - A subclass overriding the virtual update adds `using nn::Module::update;` to keep the short forms.
//
// Modules are not thread-safe: build and update them on one thread; forward passes only read them.

#include "Libraries/NN/NestedDictionary.hpp"
#include "Libraries/Tensor/Array.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace nn {

using tensor::Array;

class Module;

using ModuleParameters = NestedDictionary<Array>;
using ModuleChildren = NestedDictionary<std::shared_ptr<Module>>;

// The same array object: one storage seen through the same view.
bool isSameArray(const Array& a, const Array& b);

// `value` seen at every position of `shape` (a zero-stride view of one element): a parameter's initial value
// that costs no memory and that an update replaces.
Array placeholder(const tensor::Shape& shape, double value = 0, tensor::Dtype dtype = tensor::Dtype::float32);

// Checks of an update, combined with |.
enum class VerifyUpdate : unsigned {
    none = 0,
    // every key of the update names a parameter (or child) of the model
    noUnusedKeys = 1,
    // every parameter of the model is set by the update
    allModelKeysSet = 2,
    // a new array has the shape of the one it replaces, and the same dtype (any floating type may replace a
    // floating one)
    shapeMismatch = 4,
    all = 7,
};
constexpr VerifyUpdate operator|(VerifyUpdate a, VerifyUpdate b) {
    return static_cast<VerifyUpdate>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(VerifyUpdate set, VerifyUpdate option) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) == static_cast<unsigned>(option);
}

// A refused update or freeze; the message names the key.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Module {
public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    virtual ~Module() = default;

    // Every parameter, nested by key.
    ModuleParameters parameters() const;
    // The parameters that are not frozen.
    ModuleParameters trainableParameters() const;
    // Direct children, nested by key (lists as lists).
    ModuleChildren children() const;
    // Every module below this one with its dotted path, parents before their children, in registration order.
    std::vector<std::pair<std::string, std::shared_ptr<Module>>> namedModules() const;
    // The modules below this one that have no children, nested by key.
    ModuleChildren leafModules() const;

    // Installs arrays by key path. Every check runs before anything changes, so a refused update leaves the
    // module as it was. `path` and `modulePath` prefix the keys in error messages (the module's own place in a
    // larger tree).
    virtual void update(const ModuleParameters& parameters, VerifyUpdate verify, const std::string& path,
                        const std::string& modulePath);
    void update(const ModuleParameters& parameters, VerifyUpdate verify = VerifyUpdate::all) {
        update(parameters, verify, "", "");
    }
    // Replaces children by key path (a dictionary descends into a child, a module replaces it). With
    // noUnusedKeys every given key must name a child.
    void update(const ModuleChildren& modules, VerifyUpdate verify = VerifyUpdate::noUnusedKeys);

    // Marks parameters frozen: `keys` of this module (every parameter when absent), and with `recursive` the
    // same keys of every module below. `strict` refuses a key that is not a parameter of this module.
    void freeze(bool recursive = true, const std::optional<std::vector<std::string>>& keys = std::nullopt,
                bool strict = false);
    void unfreeze(bool recursive = true, const std::optional<std::vector<std::string>>& keys = std::nullopt,
                  bool strict = false);
    bool isFrozen(const std::string& key) const { return frozen_.count(key) != 0; }

    bool training() const { return training_; }
    // Sets the flag of this module and every module below.
    void train(bool mode = true);

protected:
    void registerParameter(std::string key, Array& slot);
    void registerParameter(std::string key, std::optional<Array>& slot);

    template <class M>
    void registerModule(std::string key, std::shared_ptr<M>& slot) {
        Slot entry{std::move(key), SlotKind::module};
        entry.getModule = [&slot] { return std::static_pointer_cast<Module>(slot); };
        entry.setModule = [&slot](const std::shared_ptr<Module>& module, bool apply) {
            return assignModule(slot, module, apply);
        };
        slots_.push_back(std::move(entry));
    }

    template <class M>
    void registerModules(std::string key, std::vector<std::shared_ptr<M>>& modules) {
        Slot entry{std::move(key), SlotKind::moduleList};
        entry.count = [&modules] { return modules.size(); };
        entry.getElement = [&modules](std::size_t i) { return std::static_pointer_cast<Module>(modules[i]); };
        entry.setElement = [&modules](std::size_t i, const std::shared_ptr<Module>& module, bool apply) {
            return assignModule(modules[i], module, apply);
        };
        slots_.push_back(std::move(entry));
    }

private:
    enum class SlotKind { parameter, module, moduleList };
    struct Slot {
        std::string key;
        SlotKind kind;
        // parameter: exactly one of these
        Array* array = nullptr;
        std::optional<Array>* optionalArray = nullptr;
        // module
        std::function<std::shared_ptr<Module>()> getModule;
        // Whether the member can hold the module; stores it when `apply`.
        std::function<bool(const std::shared_ptr<Module>&, bool apply)> setModule;
        // module list
        std::function<std::size_t()> count;
        std::function<std::shared_ptr<Module>(std::size_t)> getElement;
        std::function<bool(std::size_t, const std::shared_ptr<Module>&, bool apply)> setElement;

        const Array* parameter() const;
    };
    struct PendingArray;
    struct PendingModule;

    template <class M>
    static bool assignModule(std::shared_ptr<M>& slot, const std::shared_ptr<Module>& module, bool apply) {
        auto typed = std::dynamic_pointer_cast<M>(module);
        if (!typed) {
            return false;
        }
        if (apply) {
            slot = std::move(typed);
        }
        return true;
    }

    void collectParameters(ModuleParameters& out, bool trainableOnly) const;
    void collectNamedModules(const std::string& prefix,
                             std::vector<std::pair<std::string, std::shared_ptr<Module>>>& out) const;
    void planParameters(const ModuleParameters::Item::Dictionary& parameters, VerifyUpdate verify, const std::string& path,
                        std::vector<PendingArray>& pending, std::vector<std::string>& unused,
                        std::vector<std::string>& unset) const;
    void planModules(const ModuleChildren::Item::Dictionary& modules, VerifyUpdate verify, const std::string& path,
                     std::vector<PendingModule>& pending) const;
    void setFrozen(bool frozen, bool recursive, const std::optional<std::vector<std::string>>& keys, bool strict);
    void forEachChild(const std::function<void(Module&)>& visit) const;

    std::vector<Slot> slots_;
    std::set<std::string> frozen_;
    bool training_ = true;
};

} // namespace nn

/*
 * Keeps the tree of parameters and child modules behind every layer, and reads, replaces and
 * freezes its contents by key. Registration fills slots_ with entries that point at the subclass's
 * members, and every walk over the tree goes through those entries, so a member assigned later is
 * seen without registering it again. Both kinds of update work in two phases: a const planning
 * pass checks the request and fills a pending list, then a short loop writes it. Keep new checks
 * in the planning pass, or a refused update could leave the tree half changed.
 */
#include "Libraries/NN/Module.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>

namespace nn {

namespace {

// The root's path is empty and must not add a leading dot: "" and "weight" give "weight", while
// "layers.0" and "weight" give "layers.0.weight".
std::string joinKey(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// At most this many keys are listed in one error message.
constexpr std::size_t listedKeyLimit = 10;

// Takes the keys by value so it can sort them without touching the caller's list. Twelve keys give
// the first ten in sorted order, then " and 2 more".
std::string keyList(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    std::string text;
    for (std::size_t i = 0; i < keys.size() && i < listedKeyLimit; ++i) {
        text += (i ? ", \"" : "\"") + keys[i] + "\"";
    }
    if (keys.size() > listedKeyLimit) {
        text += " and " + std::to_string(keys.size() - listedKeyLimit) + " more";
    }
    return text;
}

std::string inModule(const std::string& modulePath) {
    return modulePath.empty() ? "" : " (in module \"" + modulePath + "\")";
}

// A linear search that returns a pointer into the dictionary, or null when the key is absent. The
// pointer is good only while the dictionary lives unchanged.
template <class Dictionary>
const auto* findEntry(const Dictionary& dictionary, const std::string& key) {
    for (const auto& [name, item] : dictionary) {
        if (name == key) {
            return &item;
        }
    }
    // A bare nullptr would not match the pointer type deduced from the return above, hence the
    // cast. front() is not evaluated inside decltype, so an empty dictionary is fine.
    return static_cast<decltype(&dictionary.front().item)>(nullptr);
}

// Every value path of an update entry that the model has no place for.
void appendPaths(const ModuleParameters::Item& item, const std::string& path, std::vector<std::string>& out) {
    // Wrapping the item under its own path makes flattened() produce complete dotted keys.
    for (const auto& [key, value] : ModuleParameters({{path, item}}).flattened()) {
        out.push_back(key);
    }
}

// Placeholders are float32 by default, so half-precision weights must be able to replace them; an
// integer array for a floating one is refused.
bool dtypesCompatible(tensor::Dtype current, tensor::Dtype given) {
    return current == given || (tensor::isFloating(current) && tensor::isFloating(given));
}

} // namespace

// Shared storage alone is not enough: a matrix and its transposed view may share a buffer yet
// differ in strides, so the whole view is compared.
bool isSameArray(const Array& a, const Array& b) {
    return a.sharesStorageWith(b) && a.dtype() == b.dtype() && a.shape() == b.shape() &&
           a.strides() == b.strides() && a.offset() == b.offset();
}

Array placeholder(const tensor::Shape& shape, double value, tensor::Dtype dtype) {
    return tensor::broadcastTo(tensor::astype(Array(value), dtype), shape);
}

// One parameter write that has passed its checks and waits for the rest of the update. As in the
// slot it comes from, one of the two pointers is set; it points into the owning module, which must
// outlive the plan.
struct Module::PendingArray {
    Array* array;
    std::optional<Array>* optionalArray;
    Array value;
};

// One child replacement whose assign has already succeeded with apply false; calling it again with
// true stores the module, which this entry keeps alive until then.
struct Module::PendingModule {
    std::function<bool(const std::shared_ptr<Module>&, bool)> assign;
    std::shared_ptr<Module> module;
};

// Null means the parameter is absent. The optional is examined at each call, so one that was empty
// at registration appears once it holds a value.
const Array* Module::Slot::parameter() const {
    if (array) {
        return array;
    }
    return optionalArray && optionalArray->has_value() ? &**optionalArray : nullptr;
}

void Module::registerParameter(std::string key, Array& slot) {
    Slot entry{std::move(key), SlotKind::parameter};
    entry.array = &slot;
    slots_.push_back(std::move(entry));
}

void Module::registerParameter(std::string key, std::optional<Array>& slot) {
    Slot entry{std::move(key), SlotKind::parameter};
    entry.optionalArray = &slot;
    slots_.push_back(std::move(entry));
}

// Visits direct children only and skips null ones; going deeper is left to the visitor, as train
// and setFrozen do.
void Module::forEachChild(const std::function<void(Module&)>& visit) const {
    for (const Slot& slot : slots_) {
        if (slot.kind == SlotKind::module) {
            if (auto child = slot.getModule()) {
                visit(*child);
            }
        } else if (slot.kind == SlotKind::moduleList) {
            for (std::size_t i = 0; i < slot.count(); ++i) {
                if (auto child = slot.getElement(i)) {
                    visit(*child);
                }
            }
        }
    }
}

void Module::collectParameters(ModuleParameters& out, bool trainableOnly) const {
    for (const Slot& slot : slots_) {
        if (slot.kind == SlotKind::parameter) {
            // Each module consults its own frozen set, so freezing a key here says nothing about
            // the same key in a child.
            if (const Array* array = slot.parameter(); array && !(trainableOnly && isFrozen(slot.key))) {
                out.set(slot.key, {*array});
            }
        } else if (slot.kind == SlotKind::module) {
            if (auto child = slot.getModule()) {
                ModuleParameters nested;
                child->collectParameters(nested, trainableOnly);
                out.set(slot.key, {nested.entries()});
            }
        } else {
            // Sized for the whole list, so a null element leaves a default item in its place and
            // the later ones keep their index: with element 0 missing, element 1 is still found at
            // 1.
            ModuleParameters::Item::List list(slot.count());
            for (std::size_t i = 0; i < slot.count(); ++i) {
                if (auto child = slot.getElement(i)) {
                    ModuleParameters nested;
                    child->collectParameters(nested, trainableOnly);
                    list[i] = {nested.entries()};
                }
            }
            out.set(slot.key, {std::move(list)});
        }
    }
}

ModuleParameters Module::parameters() const {
    ModuleParameters out;
    collectParameters(out, false);
    return out;
}

ModuleParameters Module::trainableParameters() const {
    ModuleParameters out;
    collectParameters(out, true);
    return out;
}

ModuleChildren Module::children() const {
    ModuleChildren out;
    for (const Slot& slot : slots_) {
        if (slot.kind == SlotKind::module) {
            if (auto child = slot.getModule()) {
                out.set(slot.key, {child});
            }
        } else if (slot.kind == SlotKind::moduleList) {
            ModuleChildren::Item::List list(slot.count());
            for (std::size_t i = 0; i < slot.count(); ++i) {
                if (auto child = slot.getElement(i)) {
                    list[i] = {child};
                }
            }
            out.set(slot.key, {std::move(list)});
        }
    }
    return out;
}

void Module::collectNamedModules(const std::string& prefix,
                                 std::vector<std::pair<std::string, std::shared_ptr<Module>>>& out) const {
    // Adding the child before descending is what puts parents ahead of their children. Nothing
    // removes duplicates, so a module held in two places is listed under both paths.
    const auto visit = [&](const std::string& path, const std::shared_ptr<Module>& child) {
        if (child) {
            out.emplace_back(path, child);
            child->collectNamedModules(path, out);
        }
    };
    for (const Slot& slot : slots_) {
        if (slot.kind == SlotKind::module) {
            visit(joinKey(prefix, slot.key), slot.getModule());
        } else if (slot.kind == SlotKind::moduleList) {
            for (std::size_t i = 0; i < slot.count(); ++i) {
                visit(joinKey(prefix, slot.key) + "." + std::to_string(i), slot.getElement(i));
            }
        }
    }
}

std::vector<std::pair<std::string, std::shared_ptr<Module>>> Module::namedModules() const {
    std::vector<std::pair<std::string, std::shared_ptr<Module>>> out;
    collectNamedModules("", out);
    return out;
}

ModuleChildren Module::leafModules() const {
    std::vector<std::pair<std::string, std::shared_ptr<Module>>> leaves;
    for (auto& [path, module] : namedModules()) {
        bool hasChild = false;
        // Null children are not visited, so a module whose children are all absent counts as a
        // leaf.
        module->forEachChild([&](Module&) { hasChild = true; });
        if (!hasChild) {
            leaves.emplace_back(path, module);
        }
    }
    return ModuleChildren::unflattened(leaves);
}

// Walks the model's slots rather than the update's keys, so that parameters the update omits can
// be found. A wrong kind, shape or dtype throws at once, while unused and unset keys are gathered
// across the whole tree so that update can report them together. Writes nothing to the module.
void Module::planParameters(const ModuleParameters::Item::Dictionary& parameters, VerifyUpdate verify,
                            const std::string& path, std::vector<PendingArray>& pending,
                            std::vector<std::string>& unused, std::vector<std::string>& unset) const {
    const bool requireAll = contains(verify, VerifyUpdate::allModelKeysSet);
    const auto descend = [&](const Module* child, const ModuleParameters::Item* item, const std::string& key) {
        // An absent child has no parameters that could be unset, so only values given for it
        // matter, and they count as unused.
        if (!child) {
            if (item) {
                appendPaths(*item, key, unused);
            }
            return;
        }
        // A child the update does not mention is still visited, with an empty dictionary, so that
        // its parameters are reported as unset when every key is required.
        static const ModuleParameters::Item::Dictionary nothing;
        const ModuleParameters::Item::Dictionary* nested = &nothing;
        if (item && !item->isNone()) {
            nested = item->asDictionary();
            if (!nested) {
                throw UpdateError("The update gives \"" + key + "\" an array or list, but it names a module.");
            }
        }
        child->planParameters(*nested, verify, key, pending, unused, unset);
    };

    for (const Slot& slot : slots_) {
        const ModuleParameters::Item* item = findEntry(parameters, slot.key);
        const std::string key = joinKey(path, slot.key);
        if (slot.kind == SlotKind::parameter) {
            const Array* current = slot.parameter();
            // An update cannot create an absent parameter: a "bias" given to a layer built without
            // one is an unused key, and leaving it out is not an unset one.
            if (!current) {
                if (item) {
                    appendPaths(*item, key, unused);
                }
                continue;
            }
            if (!item || item->isNone()) {
                if (requireAll) {
                    unset.push_back(key);
                }
                continue;
            }
            const Array* given = item->asValue();
            if (!given) {
                throw UpdateError("The update gives \"" + key + "\" a list or dictionary, but it names an array.");
            }
            // Without this flag an array of any shape or dtype is accepted, which lets an update
            // resize a parameter.
            if (contains(verify, VerifyUpdate::shapeMismatch)) {
                if (given->shape() != current->shape()) {
                    throw UpdateError("Parameter \"" + key + "\" has shape " + tensor::shapeText(current->shape()) +
                                      ", the update gives " + tensor::shapeText(given->shape()) + ".");
                }
                if (!dtypesCompatible(current->dtype(), given->dtype())) {
                    throw UpdateError("Parameter \"" + key + "\" holds " +
                                      std::string(tensor::dtypeName(current->dtype())) + ", the update gives " +
                                      std::string(tensor::dtypeName(given->dtype())) + ".");
                }
            }
            pending.push_back({slot.array, slot.optionalArray, *given});
        } else if (slot.kind == SlotKind::module) {
            descend(slot.getModule().get(), item, key);
        } else {
            const ModuleParameters::Item::List* list = nullptr;
            if (item && !item->isNone()) {
                list = item->asList();
                if (!list) {
                    throw UpdateError("The update gives \"" + key + "\" an array or dictionary, but it names a list of modules.");
                }
            }
            // Elements beyond a shorter list get a null item: two entries for three layers leave
            // the parameters of layer 2 unset.
            for (std::size_t i = 0; i < slot.count(); ++i) {
                const ModuleParameters::Item* element = list && i < list->size() ? &(*list)[i] : nullptr;
                descend(slot.getElement(i).get(), element, key + "." + std::to_string(i));
            }
            // The opposite case: three entries for two layers make everything under index 2
            // unused.
            for (std::size_t i = slot.count(); list && i < list->size(); ++i) {
                appendPaths((*list)[i], key + "." + std::to_string(i), unused);
            }
        }
    }
    // The loop above sees only registered keys, so the update's unknown ones need this second
    // pass.
    for (const auto& entry : parameters) {
        const bool known =
            std::any_of(slots_.begin(), slots_.end(), [&](const Slot& slot) { return slot.key == entry.key; });
        if (!known) {
            appendPaths(entry.item, joinKey(path, entry.key), unused);
        }
    }
}

void Module::update(const ModuleParameters& parameters, VerifyUpdate verify, const std::string& path,
                    const std::string& modulePath) {
    std::vector<PendingArray> pending;
    std::vector<std::string> unused;
    std::vector<std::string> unset;
    planParameters(parameters.entries(), verify, path, pending, unused, unset);
    if (contains(verify, VerifyUpdate::noUnusedKeys) && !unused.empty()) {
        throw UpdateError("Keys not used by the model" + inModule(modulePath) + ": " + keyList(unused) + ".");
    }
    // Needs no flag test, because unset is filled only under allModelKeysSet; unused is gathered
    // regardless, so the check above tests its flag.
    if (!unset.empty()) {
        throw UpdateError("Parameters not set by the update" + inModule(modulePath) + ": " + keyList(unset) + ".");
    }
    // No check may come after this point, since earlier entries would already be written.
    for (PendingArray& change : pending) {
        if (change.array) {
            *change.array = std::move(change.value);
        } else {
            *change.optionalArray = std::move(change.value);
        }
    }
}

// Walks the update's keys, since children it omits simply stay. Unknown keys are refused only
// under noUnusedKeys, but a null module, a wrong kind or a module its member cannot hold is
// refused whatever the flags.
void Module::planModules(const ModuleChildren::Item::Dictionary& modules, VerifyUpdate verify,
                         const std::string& path, std::vector<PendingModule>& pending) const {
    const bool strict = contains(verify, VerifyUpdate::noUnusedKeys);
    const auto unusedKey = [&](const std::string& key) {
        if (strict) {
            throw UpdateError("Key \"" + key + "\" does not name a child module of the model.");
        }
    };
    // One given item for one member: a module replaces it, a dictionary updates the module it holds.
    const auto plan = [&](const ModuleChildren::Item& item, const std::string& key, const std::shared_ptr<Module>& current,
                          std::function<bool(const std::shared_ptr<Module>&, bool)> assign) {
        if (item.isNone()) {
            return;
        }
        if (const auto* module = item.asValue()) {
            if (!*module) {
                throw UpdateError("The update gives \"" + key + "\" no module.");
            }
            // A trial run: with apply false this only tests the cast to the member's type, so a
            // later refusal finds the tree unchanged.
            if (!assign(*module, false)) {
                throw UpdateError("The module given for \"" + key + "\" is not of a kind its place can hold.");
            }
            pending.push_back({std::move(assign), *module});
        } else if (const auto* nested = item.asDictionary(); nested && current) {
            // Plans inside the child now held and shares the pending list, so nested replacements
            // also wait for every check.
            current->planModules(*nested, verify, key, pending);
        } else if (nested) {
            unusedKey(key);
        } else {
            throw UpdateError("The update gives \"" + key + "\" a list, but it names a single module.");
        }
    };

    for (const auto& entry : modules) {
        const ModuleChildren::Item& item = entry.item;
        const std::string key = joinKey(path, entry.key);
        const auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.key == entry.key; });
        if (slot == slots_.end() || slot->kind == SlotKind::parameter) {
            unusedKey(key);
        } else if (slot->kind == SlotKind::module) {
            plan(item, key, slot->getModule(), slot->setModule);
        } else {
            const auto* list = item.asList();
            if (!list) {
                throw UpdateError("The update gives \"" + key + "\" a module or dictionary, but it names a list of modules.");
            }
            for (std::size_t i = 0; i < list->size(); ++i) {
                const std::string elementKey = key + "." + std::to_string(i);
                // An empty item past the end asks for nothing and is let through even in strict
                // mode.
                if (i >= slot->count()) {
                    if (!(*list)[i].isNone()) {
                        unusedKey(elementKey);
                    }
                    continue;
                }
                // Holds its own copy of setElement and the index, because it is called again from
                // the pending list after this loop has ended.
                auto assign = [setElement = slot->setElement, i](const std::shared_ptr<Module>& module, bool apply) {
                    return setElement(i, module, apply);
                };
                plan((*list)[i], elementKey, slot->getElement(i), assign);
            }
        }
    }
}

void Module::update(const ModuleChildren& modules, VerifyUpdate verify) {
    std::vector<PendingModule> pending;
    planModules(modules.entries(), verify, "", pending);
    // The result can be ignored: the same cast succeeded during planning.
    for (PendingModule& change : pending) {
        change.assign(change.module, true);
    }
}

// Collects the parameters present in this module, applies the change to the chosen ones, then
// repeats it below. An empty optional is not among them, so its key cannot be frozen.
void Module::setFrozen(bool frozen, bool recursive, const std::optional<std::vector<std::string>>& keys, bool strict) {
    std::vector<std::string> local;
    for (const Slot& slot : slots_) {
        if (slot.kind == SlotKind::parameter && slot.parameter()) {
            local.push_back(slot.key);
        }
    }
    // Checked before frozen_ is touched, so a refused call changes nothing.
    if (strict && keys) {
        for (const std::string& key : *keys) {
            if (std::find(local.begin(), local.end(), key) == local.end()) {
                throw UpdateError("Key \"" + key + "\" is not a parameter of the module.");
            }
        }
    }
    for (const std::string& key : keys ? *keys : local) {
        // Skipping unknown keys lets freezing "bias" run over a whole tree in which some layers
        // have none.
        if (std::find(local.begin(), local.end(), key) == local.end()) {
            continue;
        }
        if (frozen) {
            frozen_.insert(key);
        } else {
            frozen_.erase(key);
        }
    }
    if (recursive) {
        // Children are called with strict off, since a key of this module need not exist in them.
        // Absent keys are passed on as absent, so each child picks all of its own parameters.
        forEachChild([&](Module& child) { child.setFrozen(frozen, true, keys, false); });
    }
}

void Module::freeze(bool recursive, const std::optional<std::vector<std::string>>& keys, bool strict) {
    setFrozen(true, recursive, keys, strict);
}

void Module::unfreeze(bool recursive, const std::optional<std::vector<std::string>>& keys, bool strict) {
    setFrozen(false, recursive, keys, strict);
}

// Reaches only the children held now; a module installed later keeps its own flag until train is
// called again.
void Module::train(bool mode) {
    training_ = mode;
    forEachChild([&](Module& child) { child.train(mode); });
}

} // namespace nn

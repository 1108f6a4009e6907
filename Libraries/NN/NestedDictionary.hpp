#pragma once

// Trees of named values: a node is empty, a value, a list (element i under the key "i") or a dictionary of
// keys in insertion order. Module parameters (arrays) and module children (modules) travel in these trees;
// flattened, a tree is the list of its values under dotted paths ("layers.0.mlp.weight").

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace nn {

template <class T>
struct NestedItem {
    struct Entry;
    using List = std::vector<NestedItem>;
    using Dictionary = std::vector<Entry>;

    std::variant<std::monostate, T, List, Dictionary> value;

    bool isNone() const { return std::holds_alternative<std::monostate>(value); }
    const T* asValue() const { return std::get_if<T>(&value); }
    const List* asList() const { return std::get_if<List>(&value); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value); }
};

// Declared apart so that the tree's types are complete where the variant needs them.
template <class T>
struct NestedItem<T>::Entry {
    std::string key;
    NestedItem item;
};

template <class T>
class NestedDictionary {
public:
    using Item = NestedItem<T>;
    using Flat = std::vector<std::pair<std::string, T>>;

    NestedDictionary() = default;
    explicit NestedDictionary(typename Item::Dictionary entries) : entries_(std::move(entries)) {}

    const typename Item::Dictionary& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    // The entry under a key of the top level, or null.
    const Item* find(const std::string& key) const {
        for (const auto& [name, item] : entries_) {
            if (name == key) {
                return &item;
            }
        }
        return nullptr;
    }

    // Replaces the entry under `key`, or appends it.
    void set(const std::string& key, Item item) {
        for (auto& [name, existing] : entries_) {
            if (name == key) {
                existing = std::move(item);
                return;
            }
        }
        entries_.push_back({key, std::move(item)});
    }

    // Every value with its dotted path, depth first in tree order; empty nodes contribute nothing.
    Flat flattened() const {
        Flat out;
        for (const auto& [key, item] : entries_) {
            flattenInto(item, key, out);
        }
        return out;
    }

    // The tree of dotted paths: a component of decimal digits below a node makes that node a list, any other
    // component a dictionary. Throws std::invalid_argument for an empty component or a path that is both a
    // value and a node.
    template <class Range>
    static NestedDictionary unflattened(const Range& flat) {
        Item root{typename Item::Dictionary{}};
        for (const auto& [path, value] : flat) {
            insert(root, path, value);
        }
        return NestedDictionary(std::get<typename Item::Dictionary>(std::move(root.value)));
    }

private:
    static void flattenInto(const Item& item, const std::string& path, Flat& out) {
        if (const T* value = item.asValue()) {
            out.emplace_back(path, *value);
        } else if (const auto* list = item.asList()) {
            for (std::size_t i = 0; i < list->size(); ++i) {
                flattenInto((*list)[i], path + "." + std::to_string(i), out);
            }
        } else if (const auto* dictionary = item.asDictionary()) {
            for (const auto& [key, child] : *dictionary) {
                flattenInto(child, path + "." + key, out);
            }
        }
    }

    static std::vector<std::string> components(const std::string& path) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = path.find('.', start);
            parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (parts.back().empty()) {
                throw std::invalid_argument("The path \"" + path + "\" has an empty component.");
            }
            if (dot == std::string::npos) {
                return parts;
            }
            start = dot + 1;
        }
    }

    static bool isIndex(const std::string& component) {
        return component.size() <= 9 &&
               component.find_first_not_of("0123456789") == std::string::npos;
    }

    static void insert(Item& root, const std::string& path, const T& value) {
        const std::vector<std::string> parts = components(path);
        Item* node = &root;
        for (std::size_t level = 0; level < parts.size(); ++level) {
            const std::string& part = parts[level];
            if (node->isNone()) {
                node->value = isIndex(part) ? decltype(node->value){typename Item::List{}}
                                            : decltype(node->value){typename Item::Dictionary{}};
            }
            Item* child = nullptr;
            if (auto* list = std::get_if<typename Item::List>(&node->value); list && isIndex(part)) {
                const auto index = static_cast<std::size_t>(std::stoul(part));
                if (list->size() <= index) {
                    list->resize(index + 1);
                }
                child = &(*list)[index];
            } else if (auto* dictionary = std::get_if<typename Item::Dictionary>(&node->value)) {
                for (auto& [key, existing] : *dictionary) {
                    if (key == part) {
                        child = &existing;
                    }
                }
                if (!child) {
                    dictionary->push_back({part, Item{}});
                    child = &dictionary->back().item;
                }
            } else {
                throw std::invalid_argument("The path \"" + path + "\" mixes list indices and keys, or continues below a value.");
            }
            node = child;
        }
        if (!node->isNone()) {
            throw std::invalid_argument("The path \"" + path + "\" is given twice or also names a node.");
        }
        node->value = value;
    }

    typename Item::Dictionary entries_;
};

} // namespace nn

#pragma once

// One row of the About Installed Models window: the provenance and terms of a curated model revision
// the library reports as installed.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class LocalModelLibrary;

struct InstalledModelDisclosure {
    // The Hub's web address; a model's page is this followed by its repository.
    static constexpr std::string_view hubWebBase = "https://huggingface.co/";

    std::string id;
    std::string displayName;
    std::string publisher;
    std::string repository;
    std::string revision;
    std::string licence;
    std::string commercialUse;
    // The catalogue's links, numbered from 0 in this order; the window offers only those that
    // `isOpenableHttpsLink` accepts.
    std::vector<CuratedModelTermsLink> termsLinks;
    std::string modelPage;
    std::int64_t declaredInstalledBytes = 0;
    std::optional<std::uint64_t> validatedEnvelopeBytes;
    bool isDefault = false;
    bool isProtectedFallback = false;

    // The installed models of the library's catalogue that have a pinned revision and a repository
    // that forms a page address, in catalogue order; empty without a catalogue.
    static std::vector<InstalledModelDisclosure> records(const LocalModelLibrary& library);

    friend bool operator==(const InstalledModelDisclosure&, const InstalledModelDisclosure&) = default;
};

// A byte count in units of 1024, as the desktop shows sizes: "512 bytes", "1.5 KB", "4.25 GB".
std::string formattedByteCount(std::uint64_t bytes);

}  // namespace ploven

#pragma once

// The identity part of a model's details: the header icon and status badge, the metadata grid, the
// download details, the licence links and which consent controls the row shows. Pure; any thread.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/ModelCatalogue/ModelRowActions.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct ModelDetailsPresentation {
    static constexpr std::string_view installedFilesCheckedText = "Installed; every file matches the catalogue";
    ModelDetailsPresentation() = delete;

    struct Badge {
        std::string text;
        std::string icon;
        ModelRowColour colour = ModelRowColour::standard;
        bool isCapsule = false;
        std::string accessibilityLabel;
        std::string identifier;
        friend bool operator==(const Badge&, const Badge&) = default;
    };
    // By queue position first, then whether it is installed, then by eligibility: an installed model is no
    // longer "Ready to download".
    static Badge statusBadge(const CuratedModel& model, std::optional<int> queuePosition, bool installed);
    // "photo.on.rectangle.angled" for a model that reads images, else "cpu".
    static std::string headerIcon(const CuratedModel& model);

    struct GridRow {
        std::string title;
        std::string icon;
        std::string value;
        friend bool operator==(const GridRow&, const GridRow&) = default;
    };
    static std::vector<GridRow> metadataGrid(const CuratedModel& model);
    // "N runtime files" of the verified manifest; none without a revision.
    static std::optional<std::string> verifiedManifestText(const CuratedModel& model);

    struct Link {
        std::string text;
        std::string url;
        std::string identifier;
        friend bool operator==(const Link&, const Link&) = default;
    };
    // The model page, then the terms links in catalogue order; only https addresses are offered,
    // and a left-out entry keeps the positions of the others.
    static std::vector<Link> links(const CuratedModel& model);

    enum class Consent { hidden, alreadyAccepted, checkBoxes };
    // Hidden for a blocked or installed model.
    static Consent consent(const CuratedModel& model, const LocalModelState& state, bool hasAccepted);
    static std::string networkConsentHelp();
};

}  // namespace ploven

#pragma once

// A folder of packaged legal files for consent tests: a copy of the build's own files, which a test
// may then damage, remove or replace.

#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Consent/PLOVENThirdPartyNoticesModel.hpp"

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

namespace ploven::consentTesting {

// The build's packaged legal folder, "share/PLOVEN/Legal" at the top of the build tree: the test
// executables sit some folders below it, where the programs sit one below.
inline std::filesystem::path packagedLegalFolder() {
    std::filesystem::path folder = Locations::executableFolder();
    for (int level = 0; level < 4 && !folder.empty(); ++level, folder = folder.parent_path()) {
        if (std::filesystem::is_directory(folder / "share" / "PLOVEN" / "Legal")) {
            return folder / "share" / "PLOVEN" / "Legal";
        }
    }
    return PLOVENConsentPolicy::packagedLegalFolder();
}

class LegalFolder {
public:
    LegalFolder() {
        for (const PLOVENConsentDocument& document : PLOVENConsentPolicy::requiredDocuments()) {
            const std::string name = document.resourceName + ".pdf";
            std::filesystem::copy_file(packagedLegalFolder() / name, path() / name);
        }
        std::filesystem::copy_file(packagedLegalFolder() / PLOVENThirdPartyNoticesModel::fileName,
                                   path() / PLOVENThirdPartyNoticesModel::fileName);
    }

    std::filesystem::path path() const { return folder_.path().toStdString(); }
    std::filesystem::path pdf(const PLOVENConsentDocument& document) const {
        return path() / (document.resourceName + ".pdf");
    }

    // Flips one byte in the middle of the document's file.
    void damage(const PLOVENConsentDocument& document) const {
        std::fstream file(pdf(document), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const auto middle = file.tellg() / 2;
        file.seekg(middle);
        char byte = 0;
        file.get(byte);
        file.seekp(middle);
        file.put(static_cast<char>(byte ^ 0x20));
    }

    void write(const std::filesystem::path& name, const std::string& bytes) const {
        std::ofstream(path() / name, std::ios::binary | std::ios::trunc) << bytes;
    }

private:
    QTemporaryDir folder_;
};

}  // namespace ploven::consentTesting

#pragma once

// The PDF form of a session export: the plain text on US Letter pages with 54-point margins, in the
// desktop's user-interface font at 10 points, as many pages as the text needs. Callable off the GUI
// thread (it paints into its own writer).

#include <filesystem>
#include <string>

namespace ploven {

// Throws PLOVENSessionExportError (cannotCreatePDF, cannotPaginatePDF).
void writeSessionExportPDF(const std::string& text, const std::filesystem::path& destination);

}  // namespace ploven

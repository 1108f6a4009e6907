#pragma once

// Model output as the transcript shows it: Markdown (headings, lists, emphasis, code blocks in a
// monospace face, tables, links) rendered from the text as plain data. Raw HTML in the output stays
// text, pictures are never fetched (their description is shown instead), and only https links stay
// links. Needs a GUI application: the code face comes from the desktop's fonts.

#include <QString>

namespace ploven::MessageMarkdown {

// Rich text for a text item: the rendered Markdown, sanitised as above.
QString toHtml(const QString& markdown);
// Plain text as rich text that shows it unchanged (escaped, line breaks kept).
QString plainTextHtml(const QString& text);

}  // namespace ploven::MessageMarkdown

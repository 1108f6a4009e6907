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
// The length of the Markdown's settled head: the blocks before the last one that starts a new
// paragraph or heading on its own line after a blank line outside a code fence. Rendered apart, head
// and rest show as the whole does, and text appended to the whole changes only the rest. Lists,
// indented lines and fenced code are never cut. 0 when there is no such place.
qsizetype settledLength(const QString& markdown);

}  // namespace ploven::MessageMarkdown

#include "PLOVENFaldimere/SessionView/MessageMarkdown.hpp"

#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <vector>

namespace ploven::MessageMarkdown {

namespace {

struct Fragment {
    int position;
    int length;
    QTextCharFormat format;
};

// Pictures become their description and links that may not open become plain text. Collected first,
// then edited from the end, so the positions stay valid.
void neutralise(QTextDocument& document) {
    std::vector<Fragment> pictures;
    std::vector<Fragment> deadLinks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                pictures.push_back({fragment.position(), fragment.length(), format});
            } else if (format.isAnchor() && !isOpenableHttpsLink(format.anchorHref().toStdString())) {
                deadLinks.push_back({fragment.position(), fragment.length(), format});
            }
        }
    }
    for (const Fragment& link : deadLinks) {
        QTextCursor cursor(&document);
        cursor.setPosition(link.position);
        cursor.setPosition(link.position + link.length, QTextCursor::KeepAnchor);
        QTextCharFormat format = link.format;
        format.setAnchor(false);
        format.setAnchorHref(QString());
        format.setFontUnderline(false);
        format.clearForeground();
        cursor.setCharFormat(format);
    }
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        const QString description = it->format.property(QTextFormat::ImageAltText).toString();
        QTextCharFormat plain;
        plain.setFontItalic(true);
        cursor.insertText(description.isEmpty() ? QStringLiteral("[picture]") : QStringLiteral("[picture: %1]").arg(description),
                          plain);
    }
}

bool beginsListItem(QStringView content) {
    if (content.isEmpty()) return false;
    const QChar first = content.front();
    if (first == u'-' || first == u'*' || first == u'+') return true;
    qsizetype digits = 0;
    while (digits < content.size() && content[digits].isDigit()) ++digits;
    return digits > 0 && digits < content.size() && (content[digits] == u'.' || content[digits] == u')');
}

// A line that may begin a block of its own after a blank line: not a list item, a table row or a
// thematic break, which would continue or restart what is above it.
bool beginsIndependentBlock(QStringView content) {
    if (content.isEmpty() || beginsListItem(content)) return false;
    const QChar first = content.front();
    return first != u'|' && !first.isSpace();
}

// The length of a fence opening or closing the line's content ("```" or "~~~" and longer); 0 for none.
qsizetype fenceRun(QStringView content, QChar fenceCharacter) {
    qsizetype run = 0;
    while (run < content.size() && content[run] == fenceCharacter) ++run;
    return run >= 3 ? run : 0;
}

}  // namespace

qsizetype settledLength(const QString& markdown) {
    qsizetype settled = 0;
    QChar fenceCharacter;
    qsizetype fenceLength = 0;
    bool previousBlank = false;
    // Since a list item: an indented line after a blank one may still belong to it.
    bool inList = false;
    for (qsizetype position = 0; position < markdown.size();) {
        qsizetype end = markdown.indexOf(u'\n', position);
        if (end < 0) end = markdown.size();
        const QStringView line = QStringView(markdown).mid(position, end - position);
        qsizetype indent = 0;
        while (indent < line.size() && line[indent] == u' ') ++indent;
        const QStringView content = line.mid(indent);
        bool blank = false;
        if (fenceLength > 0) {
            const qsizetype run = indent < 4 ? fenceRun(content, fenceCharacter) : 0;
            if (run >= fenceLength && content.mid(run).trimmed().isEmpty()) fenceLength = 0;
        } else {
            if (previousBlank && (indent == 0 || (indent < 4 && !inList)) && beginsIndependentBlock(content)) {
                settled = position;
                inList = false;
            }
            if (indent < 4 && beginsListItem(content)) inList = true;
            for (const QChar candidate : {QChar(u'`'), QChar(u'~')}) {
                if (const qsizetype run = indent < 4 ? fenceRun(content, candidate) : 0; run > 0) {
                    fenceCharacter = candidate;
                    fenceLength = run;
                }
            }
            blank = fenceLength == 0 && content.trimmed().isEmpty();
        }
        previousBlank = blank;
        position = end + 1;
    }
    return settled;
}

QString toHtml(const QString& markdown) {
    QTextDocument document;
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                   QTextDocument::MarkdownNoHTML));
    neutralise(document);
    // The document writes its default font (the application's, at its size) into the body's style, where it
    // would set the size of every line whatever the item showing the text asks for: the text takes that
    // item's font instead, as the user's own message does.
    static const QRegularExpression bodyStyle(QStringLiteral("<body style=\"[^\"]*\">"));
    return document.toHtml().replace(bodyStyle, QStringLiteral("<body>"));
}

QString plainTextHtml(const QString& text) {
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return QStringLiteral("<html><body><p style=\"white-space: pre-wrap;\">%1</p></body></html>").arg(escaped);
}

}  // namespace ploven::MessageMarkdown

#include "PLOVENFaldimere/SessionView/MessageMarkdown.hpp"

#include "PLOVENFaldimere/Foundation/OpenableLinks.hpp"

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

}  // namespace

QString toHtml(const QString& markdown) {
    QTextDocument document;
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                   QTextDocument::MarkdownNoHTML));
    neutralise(document);
    return document.toHtml();
}

QString plainTextHtml(const QString& text) {
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return QStringLiteral("<html><body><p style=\"white-space: pre-wrap;\">%1</p></body></html>").arg(escaped);
}

}  // namespace ploven::MessageMarkdown

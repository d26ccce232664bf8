// Markup from outside (a site's announcement) bounded before Qt's rich-text
// engine lays it out.
//
// Qt reads HTML with a walk up the open elements for most tags, so a text
// that keeps thousands of elements open takes seconds to read. It lays a
// table out by laying out each cell within the table's own layout: a few
// frames on the stack per level of tables, and about twice the work per
// level. On a 1 MiB stack, 400 tables one inside another end the program on
// Linux and 700 under Windows (whose main thread has 2 MiB); a dozen take
// seconds to lay out, however short their text. How deep the tables
// of a document are is not how deep the markup nests them: where a table
// stands outside any cell, Qt puts the next one inside it. So markup is read
// only where the reading is cheap, and shown as rich text only where the
// document Qt made is shallow; otherwise its words are shown as plain text.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>

class QObject;
class QTextDocument;

namespace markup {

// Elements Qt's reader keeps open at once, and tables it makes in one text:
// past either, the markup is not read.
inline constexpr int kMaxOpenElements = 100;
inline constexpr int kMaxTables = 1000;
// Tables one inside another in the document read: past it, the document is
// not laid out.
inline constexpr int kMaxNestedTables = 6;

// What reading `html` costs Qt's reader, found by following its own rules
// for reading tags and placing elements (the tables and rows it adds around a
// stray cell or row among them), without building anything. Counting stops
// once a bound is passed.
struct Nesting {
    int openElements = 0;
    int tables = 0;
    // A tag name written with an entity, or a case where Qt's choice cannot
    // be followed here: never read.
    bool unsure = false;
};
Nesting nestingOf(QStringView html);

// Tables one inside another in a document.
int nestedTables(const QTextDocument& document);

// Reads outside markup into `document` (empty, with no layout yet) for a
// viewer: the markup itself where that stays within the bounds, else its
// words as plain text. Returns whether the markup went in. Any thread; the
// document's own resource loading is the caller's.
bool read(QTextDocument& document, const QString& html);

// A document read from outside markup, for a viewer to show.
struct Read {
    // No parent and no layout yet; it lives on the thread that asked.
    std::unique_ptr<QTextDocument> document;
    // The markup itself; else its words as plain text.
    bool rich = false;
    // Web pictures the markup itself asked for while it was read (a table's
    // background) that were not at hand.
    QStringList pictures;
};
using Pictures = QHash<QString, QImage>;

// Reads `html` as read() does, into a document that answers a web picture
// from `known` (by its address) and every other resource with nothing: it
// never opens a file, whatever the markup names.
Read readWith(const QString& html, const Pictures& known);

// The same on a thread of its own, so a text of megabytes never holds up
// the caller's; `done` gets the document on context's thread, and never runs
// once context is gone.
void readLater(QObject* context, const QString& html, const Pictures& known, std::function<void(Read)> done);

// The words of markup with a line break for each block, comments, scripts
// and style sheets left out; for a plain-text view, read without Qt's
// engine.
QString plainTextOf(QStringView html);

} // namespace markup

// Markup from outside (a site's announcement) shown within budgets.
//
// What Qt's rich-text engine costs follows what the markup makes of it, not
// what it weighs: a cell for every column of every row a span covers, a
// layout pass per table per level of nesting, every style rule matched
// against every element, a walk up the open elements for most tags. So Qt
// never reads markup from outside. The markup is read once, in linear time,
// into a small model of what an announcement may hold (paragraphs, headings,
// lists, quotes, links, pictures, tables, bold, italic, colours, sizes and
// alignment), every number clamped and every count within the budgets below;
// Qt then reads markup written from that model. What lies past a budget is
// shown as its words (a table's rows as lines, its cells' words apart) or
// dropped (an element past the budget of elements is its words alone).
// Style sheets, classes, scripts, frames and forms are never passed on.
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

namespace offthread {
class Cancel;
}

namespace markup {

// Characters of text (after entities), the most a reply of the site holds.
inline constexpr int kMaxChars = 4 * 1024 * 1024;
// Characters in one paragraph: a longer run of text goes on in a paragraph
// of its own (Qt lays a paragraph out whole).
inline constexpr int kMaxParagraphChars = 8 * 1024;
// Line breaks, pictures and runs of formatting in one paragraph (Qt's cost
// grows with their square): past it, a line break or picture goes on in a
// paragraph of its own, and formatting is left off.
inline constexpr int kMaxParagraphPieces = 256;
// Combining marks on one letter: Qt shapes a letter with all its marks at
// once, so those past a few are dropped.
inline constexpr int kMaxClusterMarks = 8;
// Elements of the model, text runs not counted.
inline constexpr int kMaxElements = 64 * 1024;
// Items of one list, and what they hold (counted as a row of a table is,
// lists inside it included): a longer list goes on as another of the same
// kind (an ordered one counting from one again).
inline constexpr int kMaxListItems = 256;
inline constexpr int kMaxListCost = 16 * 1024;
// Elements one inside another, and of those lists and quotes (each indents).
inline constexpr int kMaxDepth = 24;
inline constexpr int kMaxIndents = 5;
// Pictures and backgrounds, each picture's side in pixels.
inline constexpr int kMaxPictures = 256;
inline constexpr int kMaxPictureWidth = 2048;
inline constexpr int kMaxPictureHeight = 8192;
// Tables: how many, one inside another, and the grid Qt makes of one (rows
// times columns, every cell a span covers counted), of one with all tables
// inside it, and of all together. A longer table goes on as another table
// of the same look; past a budget, the rest of a table is shown as words.
// A table with the tables in it stays within kMaxCellsPerTable however it
// is cut, so a viewer may lay one out at once.
inline constexpr int kMaxTables = 256;
inline constexpr int kMaxNestedTables = 3;
inline constexpr int kMaxRows = 256;
inline constexpr int kMaxColumns = 16;
inline constexpr int kMaxSpan = 8;
inline constexpr int kMaxCellsPerTable = 1024;
inline constexpr int kMaxCells = 8 * 1024;
// What one row of a table holds, in characters, each line break, picture
// or other element counted as kElementCost of them: Qt lays out a row
// whole, so the rest of a longer cell goes on in a row of its own below.
inline constexpr int kMaxRowCost = 8 * 1024;
inline constexpr int kElementCost = 32;
// Characters in the cells of all tables together: Qt keeps a cell's text
// laid out (some 40 bytes a character, ten times a paragraph's outside a
// table), so past it the rest of the table is its words after it, and a
// table after that its words too.
inline constexpr int kMaxTableChars = 1024 * 1024;

// What the model holds, each within its budget above.
struct Counts {
    int characters = 0;
    int elements = 0;
    int depth = 0;
    int indents = 0;
    int pictures = 0;
    int tables = 0;
    int nestedTables = 0;
    int cells = 0; // rows times columns of every table
    int largestTable = 0; // the same of the largest table with those in it
};

// The markup Qt reads, written from the model of `html`. A cancel requested
// while it is read ends the reading early, `cancelled` set and the markup
// then not whole.
//
// Given `partChars`, the markup comes in `parts` of about that many
// characters or kReadPartNodes elements and runs of text (`html` then
// empty), each a document of its own that reads as its share of the whole:
// Qt holds a node of several hundred bytes for every element and run of
// text while it reads markup, so a long announcement is read a part at a
// time. Parts are cut between blocks wherever they stand: a quote, list,
// list item or table cut opens again in the next part (a cell as one of its
// own in a table like its own).
struct Written {
    QString html;
    QStringList parts;
    Counts counts;
    bool cancelled = false;
};
Written rewrite(QStringView html, const offthread::Cancel* cancel = nullptr, int partChars = 0);

// Whether outside content is markup: it holds a tag of an element the model
// knows (a "<" of the text, a web address in angle brackets or an unknown
// tag makes no markup). Content that is not is shown as plain text.
bool isMarkup(QStringView content);

// A document read from outside markup, for a viewer to show.
struct Read {
    // No parent and no layout yet; it lives on the thread that asked.
    std::unique_ptr<QTextDocument> document;
    // Shown as formatted text; else as plain text.
    bool rich = false;
    // A long text is read in parts, in order: this one is a part and the
    // next follows, once `next` is called (once, on the thread that asked,
    // while the context lives): so the parts read ahead of what the
    // caller took in hold no memory. Each part's first paragraph is one of
    // its own, never the end of the one before; only the first part's root
    // frame counts.
    bool more = false;
    std::function<void()> next;
    // Web pictures the markup itself asked for while it was read (a table's
    // background) that were not at hand.
    QStringList pictures;
};
using Pictures = QHash<QString, QImage>;

// Reads outside markup, as markup written from its model, into documents
// (no layout yet) that answer a web picture from `known` (by its address)
// and every other resource with nothing: they never open a file, whatever
// the markup names. The reading is done on the markup reader's thread, so
// that no text, however long, holds up the caller's; `done` gets the document on context's thread, a
// long one in parts (Read::more), each read once the caller asks for it
// (Read::next). It never runs once context is gone or a newer read for the
// same context has begun: the older read is then asked to stop, and stops
// within moments. The application's end never waits for a read. Call it on
// context's thread.
void readLater(QObject* context, const QString& html, const Pictures& known, std::function<void(Read)> done);
// Stops the read under way for context, if any: no part of it is read or
// handed over any more, and what is left of its markup is let go.
void stopReading(QObject* context);
// About how many characters of written markup readLater() reads at once,
// and at most about how many elements and runs of text.
inline constexpr int kReadPartChars = 64 * 1024;
inline constexpr int kReadPartNodes = 4096;

} // namespace markup

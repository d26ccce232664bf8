// Counting how Qt's HTML reader would nest markup, and the words of markup
// for a plain view.
#include "base/MarkupBound.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace markup {

namespace {

// What Qt's reader knows of an element for placing it.
enum class Kind : quint8 {
    Unknown,
    Known,
    Void, // never has children: img, hr, br, meta
    Table,
    Tr,
    Td,
    Th,
    Section, // thead, tbody, tfoot
    Caption,
    Dl,
    Dd,
    Dt,
    P,
    Li,
    Body,
    Head,
};

enum class Display : quint8 { Inline, Block, Table, None };

struct Element {
    QLatin1StringView name;
    Kind kind;
    Display display;
};

// Qt's table of elements: the kind each has for placing it, and how it is
// shown (only "block" counts for placing a paragraph).
constexpr std::array kElements {
    Element { "a"_L1, Kind::Known, Display::Inline },
    Element { "address"_L1, Kind::Known, Display::Inline },
    Element { "b"_L1, Kind::Known, Display::Inline },
    Element { "big"_L1, Kind::Known, Display::Inline },
    Element { "blockquote"_L1, Kind::Known, Display::Block },
    Element { "body"_L1, Kind::Body, Display::Block },
    Element { "br"_L1, Kind::Void, Display::Inline },
    Element { "caption"_L1, Kind::Caption, Display::Block },
    Element { "center"_L1, Kind::Known, Display::Block },
    Element { "cite"_L1, Kind::Known, Display::Inline },
    Element { "code"_L1, Kind::Known, Display::Inline },
    Element { "dd"_L1, Kind::Dd, Display::Block },
    Element { "dfn"_L1, Kind::Known, Display::Inline },
    Element { "div"_L1, Kind::Known, Display::Block },
    Element { "dl"_L1, Kind::Dl, Display::Block },
    Element { "dt"_L1, Kind::Dt, Display::Block },
    Element { "em"_L1, Kind::Known, Display::Inline },
    Element { "font"_L1, Kind::Known, Display::Inline },
    Element { "h1"_L1, Kind::Known, Display::Block },
    Element { "h2"_L1, Kind::Known, Display::Block },
    Element { "h3"_L1, Kind::Known, Display::Block },
    Element { "h4"_L1, Kind::Known, Display::Block },
    Element { "h5"_L1, Kind::Known, Display::Block },
    Element { "h6"_L1, Kind::Known, Display::Block },
    Element { "head"_L1, Kind::Head, Display::None },
    Element { "hr"_L1, Kind::Void, Display::Block },
    Element { "html"_L1, Kind::Known, Display::Inline },
    Element { "i"_L1, Kind::Known, Display::Inline },
    Element { "img"_L1, Kind::Void, Display::Inline },
    Element { "kbd"_L1, Kind::Known, Display::Inline },
    Element { "li"_L1, Kind::Li, Display::Block },
    Element { "link"_L1, Kind::Known, Display::None },
    Element { "meta"_L1, Kind::Void, Display::None },
    Element { "nobr"_L1, Kind::Known, Display::Inline },
    Element { "ol"_L1, Kind::Known, Display::Block },
    Element { "p"_L1, Kind::P, Display::Block },
    Element { "pre"_L1, Kind::Known, Display::Block },
    Element { "qt"_L1, Kind::Body, Display::Block },
    Element { "s"_L1, Kind::Known, Display::Inline },
    Element { "samp"_L1, Kind::Known, Display::Inline },
    Element { "script"_L1, Kind::Known, Display::None },
    Element { "small"_L1, Kind::Known, Display::Inline },
    Element { "span"_L1, Kind::Known, Display::Inline },
    Element { "strong"_L1, Kind::Known, Display::Inline },
    Element { "style"_L1, Kind::Known, Display::None },
    Element { "sub"_L1, Kind::Known, Display::Inline },
    Element { "sup"_L1, Kind::Known, Display::Inline },
    Element { "table"_L1, Kind::Table, Display::Table },
    Element { "tbody"_L1, Kind::Section, Display::Table },
    Element { "td"_L1, Kind::Td, Display::Block },
    Element { "tfoot"_L1, Kind::Section, Display::Table },
    Element { "th"_L1, Kind::Th, Display::Block },
    Element { "thead"_L1, Kind::Section, Display::Table },
    Element { "title"_L1, Kind::Known, Display::None },
    Element { "tr"_L1, Kind::Tr, Display::Table },
    Element { "tt"_L1, Kind::Known, Display::Inline },
    Element { "u"_L1, Kind::Known, Display::Inline },
    Element { "ul"_L1, Kind::Known, Display::Block },
    Element { "var"_L1, Kind::Known, Display::Inline },
};

// The table is in the order of its names.
const Element* elementNamed(QStringView name)
{
    const auto at = std::lower_bound(kElements.cbegin(), kElements.cend(), name,
        [](const Element& e, QStringView n) { return n.compare(e.name) > 0; });
    return at != kElements.cend() && at->name == name ? at : nullptr;
}

constexpr Element kUnknown { {}, Kind::Unknown, Display::Inline };

// The name of an element as kept while it is open: the table's own for the
// elements Qt knows, so reading one makes no copy.
QString keptName(const Element* e, QStringView name)
{
    static const std::vector<QString> known = [] {
        std::vector<QString> names;
        for (const Element& k : kElements)
            names.push_back(QString(k.name));
        return names;
    }();
    return e ? known[size_t(e - kElements.data())] : name.toString();
}

// A tag's name as Qt compares it: in small letters.
QStringView lowered(QStringView word, QString& buffer)
{
    for (const QChar c : word) {
        if (c.unicode() >= 0x80 || (c >= u'A' && c <= u'Z')) {
            buffer = word.toString().toLower();
            return buffer;
        }
    }
    return word;
}

// Where an element may stand in Qt's tree: a cell only in a row, a row only
// in a table or its sections, and so on.
bool allowedIn(Kind kind, Kind parent)
{
    switch (kind) {
    case Kind::Dd:
    case Kind::Dt:
        return parent == Kind::Dl;
    case Kind::Tr:
        return parent == Kind::Table || parent == Kind::Section;
    case Kind::Td:
    case Kind::Th:
        return parent == Kind::Tr;
    case Kind::Section:
    case Kind::Caption:
        return parent == Kind::Table;
    case Kind::Body:
        return parent != Kind::Head;
    default:
        return true;
    }
}

struct Node {
    Kind kind;
    Display display;
    QString name;
};

using Path = std::vector<Node>;

// Reads markup as Qt's HTML reader does (the same characters end a word, a
// tag, a comment) and places its elements by Qt's rules, keeping only the
// elements open now: the path from the root to where the next one goes.
class Reader {
public:
    explicit Reader(QStringView text)
        : txt(text)
        , len(text.size())
    {
    }

    QStringView txt;
    qsizetype pos = 0;
    qsizetype len;

    bool hasPrefix(QChar c, qsizetype ahead = 0) const { return pos + ahead < len && txt[pos + ahead] == c; }

    void eatSpace()
    {
        while (pos < len && txt[pos].isSpace() && txt[pos] != QChar::ParagraphSeparator)
            ++pos;
    }

    // One word, quoted or not, as Qt reads it. Qt replaces the entities of
    // an unquoted or double-quoted word as it reads: the word is returned as
    // written, and `entity` set where it holds one. (No entity Qt replaces
    // holds a character that ends a word, so the word ends where Qt's does.)
    QStringView word(bool* entity)
    {
        if (hasPrefix(u'"')) {
            const qsizetype from = ++pos;
            const qsizetype end = txt.indexOf(u'"', pos);
            pos = end < 0 ? len : end + 1;
            const QStringView w = txt.mid(from, (end < 0 ? len : end) - from);
            *entity = *entity || w.contains(u'&');
            return w;
        }
        if (hasPrefix(u'\'')) {
            const qsizetype from = ++pos;
            while (pos < len) {
                const QChar c = txt[pos++];
                // A quote after a backslash does not end the word.
                if (c == u'\'' && txt[pos - 2] != u'\\')
                    return txt.mid(from, pos - 1 - from);
            }
            return txt.mid(from);
        }
        const qsizetype from = pos;
        while (pos < len) {
            const QChar c = txt[pos];
            if (c == u'>' || (c == u'/' && hasPrefix(u'>', 1)) || c == u'<' || c == u'=' || c.isSpace())
                break;
            *entity = *entity || c == u'&';
            ++pos;
        }
        return txt.mid(from, pos - from);
    }

    void skipAttributes()
    {
        bool entity = false;
        while (pos < len) {
            eatSpace();
            if (hasPrefix(u'>') || hasPrefix(u'/'))
                break;
            if (word(&entity).isEmpty())
                break;
            eatSpace();
            if (hasPrefix(u'=')) {
                ++pos;
                eatSpace();
                word(&entity);
            }
        }
    }

    // Past the tag's end; whether a "/" came before it.
    bool finishTag()
    {
        bool closed = false;
        while (pos < len && txt[pos] != u'>') {
            closed = closed || txt[pos] == u'/';
            ++pos;
        }
        ++pos;
        return closed;
    }

    void skipDeclaration()
    {
        ++pos;
        if (hasPrefix(u'-') && hasPrefix(u'-', 1)) {
            pos += 2;
            const qsizetype end = txt.indexOf(u"-->"_s, pos);
            pos = end >= 0 ? end + 3 : len;
        } else {
            while (pos < len) {
                if (txt[pos++] == u'>')
                    break;
            }
        }
    }
};

// The text Qt keeps in its last node while that node is the text node
// behind an empty element: only its first few characters matter.
class HeldText {
public:
    void clear()
    {
        raw.clear();
        longer = false;
    }
    void add(QStringView more)
    {
        if (longer)
            return;
        raw += more.left(kKept + 1 - raw.size());
        longer = raw.size() > kKept;
    }
    bool endsWithNewline() const { return !longer && raw.endsWith(u'\n'); }
    HeldText chopped() const
    {
        HeldText t = *this;
        t.raw.chop(1);
        return t;
    }

    // Whether Qt gives the text node's place to the next node: it does
    // where the node holds nothing, may where it holds one white-space
    // character, and does not otherwise.
    enum class Holds { Nothing, OneSpace, More, Unknown };
    Holds holds() const
    {
        if (longer)
            return Holds::More;
        if (raw.isEmpty())
            return Holds::Nothing;
        if (!raw.contains(u'&'))
            return raw.size() == 1 && raw.front().isSpace() ? Holds::OneSpace : Holds::More;
        // One entity, which Qt reads as one character (or, misspelt, as
        // itself).
        if (raw.size() < 3 || raw.front() != u'&' || raw.back() != u';' || raw.indexOf(u'&', 1) >= 0)
            return raw.size() == 1 ? Holds::More : Holds::Unknown;
        QStringView name = QStringView(raw).mid(1, raw.size() - 2);
        if (name == u"nbsp"_s || name == u"ensp"_s || name == u"emsp"_s || name == u"thinsp"_s)
            return Holds::OneSpace;
        if (name.size() > 1 && name.front() == u'#') {
            name = name.mid(1);
            const bool hex = name.front().toLower() == u'x';
            bool ok = false;
            const uint value = name.mid(hex ? 1 : 0).toUInt(&ok, hex ? 16 : 10);
            if (!ok)
                return Holds::More;
            // Qt reads 0x80-0x9f as the Windows characters of those codes,
            // none of them white space.
            return value < 0x80 || value > 0x9f ? (QChar::isSpace(value) ? Holds::OneSpace : Holds::More) : Holds::More;
        }
        return Holds::Unknown;
    }

private:
    static constexpr qsizetype kKept = 12;
    QString raw;
    bool longer = false;
};

// Places the elements of one markup text by Qt's rules.
//
// Qt keeps every node in one list, its last one receiving the text read.
// One rule looks at that list rather than the tree: a closing tag named
// after an element that never has children (img, hr, br, meta) closes
// whatever the node before the last one is, where that node is such an
// element. That node's parent then becomes the place of what follows, which
// may open again elements closed since. So the count keeps, for the last
// such element, the elements open around it and whether it still stands
// just before the last node.
class Tree {
public:
    Path open; // the elements open now, the root left out
    Nesting deepest;
    bool unsure = false;

    struct Empty {
        QString name;
        Path around;
        Display display;
    };
    std::optional<Empty> empty;
    // What follows that element in Qt's list: nothing that matters (it no
    // longer stands before the last node); the text node after it (a node
    // without a tag, which the next new node may take the place of); an
    // element that took that place; or one of these, not known which.
    enum class Behind { Nothing, TextNode, Element, Unknown } behind = Behind::Nothing;
    HeldText held; // what that text node holds
    int textNodeParent = -1; // where it stands, as an index into `open`

    int top() const { return int(open.size()) - 1; }

    void push(Kind kind, Display display, QString name)
    {
        open.push_back({ kind, display, std::move(name) });
        deepest.openElements = std::max(deepest.openElements, int(open.size()));
        deepest.tables += kind == Kind::Table ? 1 : 0;
    }

    void cut(int keep) { open.resize(size_t(keep)); }

    // Whether the next new node takes the place of the text node behind the
    // empty element, holding `text`: Qt gives it where the node holds
    // nothing, or one white-space character while the nearest of the empty
    // element and its inline ancestors that is a sibling of the text node
    // is not shown inline.
    Behind takesPlace(const HeldText& text) const
    {
        switch (text.holds()) {
        case HeldText::Holds::Nothing:
            return Behind::Element;
        case HeldText::Holds::More:
            return Behind::Nothing;
        case HeldText::Holds::Unknown:
            return Behind::Unknown;
        case HeldText::Holds::OneSpace:
            break;
        }
        Display d = empty->display;
        int parent = int(empty->around.size()) - 1;
        while (parent >= 0 && parent != textNodeParent && d == Display::Inline) {
            d = empty->around[size_t(parent)].display;
            --parent;
        }
        return d != Display::Inline ? Behind::Element : Behind::Nothing;
    }

    // Qt drops a last newline from the text node where a block that keeps
    // white space as written closes; whether one does is not known here.
    Behind takesPlaceAtClose() const
    {
        const Behind as = takesPlace(held);
        if (!held.endsWithNewline())
            return as;
        return takesPlace(held.chopped()) == as ? as : Behind::Unknown;
    }

    // A new node with no tag and no children comes after the text node, or
    // takes its place.
    void textNodeAgain(Behind took)
    {
        behind = took == Behind::Element ? Behind::TextNode : took;
        textNodeParent = top();
        held.clear();
    }

    void openTag(QStringView name, bool closed)
    {
        const Element* known = elementNamed(name);
        const Element& e = known ? *known : kUnknown;
        const int first = top();
        int p = first;
        bool added = false;
        if (e.kind == Kind::Td) {
            int n = p;
            while (n >= 0 && open[size_t(n)].kind != Kind::Tr)
                --n;
            if (n < 0) {
                cut(p + 1);
                push(Kind::Table, Display::Inline, u"table"_s);
                push(Kind::Tr, Display::Inline, u"tr"_s);
                p = top();
                added = true;
            }
        }
        if (e.kind == Kind::Tr) {
            int n = p;
            while (n >= 0 && open[size_t(n)].kind != Kind::Table)
                --n;
            if (n < 0) {
                cut(p + 1);
                push(Kind::Table, Display::Inline, u"table"_s);
                p = top();
                added = true;
            }
        }
        if (e.kind == Kind::P) {
            int q = p;
            while (q >= 0 && open[size_t(q)].display != Display::Block)
                --q;
            p = q >= 0 && open[size_t(q)].kind == Kind::P ? q : first;
        }
        if ((e.kind == Kind::P || e.kind == Kind::Li) && p >= 0 && open[size_t(p)].kind == e.kind)
            --p;
        while (p >= 0 && !allowedIn(e.kind, open[size_t(p)].kind))
            --p;

        Display display = e.display;
        if (p >= 0 && open[size_t(p)].display == Display::None)
            display = Display::None;

        // The node of this tag: in the place of the text node behind the
        // empty element, or after it. (The table and row Qt adds come
        // between.)
        Behind took = Behind::Nothing;
        if (behind == Behind::TextNode)
            took = added ? Behind::Nothing : takesPlace(held);
        else if (behind == Behind::Unknown)
            took = Behind::Unknown;

        cut(p + 1);
        if (e.kind == Kind::Void) {
            empty = Empty { keptName(known, name), open, display };
            behind = Behind::TextNode;
            textNodeParent = top();
            held.clear();
        } else if (name.isEmpty()) {
            // A node without a tag: it takes no children and receives the
            // text that follows, as a text node does (closed or not).
            textNodeAgain(took);
        } else if (closed) {
            // A text node follows, after this one.
            behind = Behind::Nothing;
            deepest.tables += e.kind == Kind::Table ? 1 : 0;
        } else {
            push(e.kind, display, keptName(known, name));
            behind = took == Behind::Element ? Behind::Element
                : took == Behind::Unknown    ? Behind::Unknown
                                             : Behind::Nothing;
        }
    }

    void closeTag(QStringView name)
    {
        if (empty && behind != Behind::Nothing && name == empty->name) {
            if (behind == Behind::Unknown) {
                unsure = true;
                return;
            }
            // The empty element is closed again: its parent is the place of
            // what follows.
            const Behind took = behind == Behind::Element ? Behind::Nothing : takesPlaceAtClose();
            open = empty->around;
            textNodeAgain(took);
            return;
        }
        if (name.isEmpty()) {
            // Closes the last node where that has no tag.
            if (behind == Behind::TextNode)
                textNodeAgain(takesPlaceAtClose());
            return;
        }
        int k = top();
        while (k >= 0 && open[size_t(k)].name != name)
            --k;
        if (k < 0)
            return;
        cut(k);
        if (behind == Behind::TextNode)
            textNodeAgain(takesPlaceAtClose());
        else if (behind == Behind::Element)
            behind = Behind::Nothing;
    }

    void text(QStringView raw)
    {
        if (behind == Behind::TextNode || behind == Behind::Unknown)
            held.add(raw);
    }

    bool pastBounds() const { return unsure || deepest.openElements > kMaxOpenElements || deepest.tables > kMaxTables; }
};

// Qt reads only the part between these marks where the first is there.
QStringView partQtReads(QStringView html)
{
    const qsizetype start = html.indexOf(u"<!--StartFragment-->"_s);
    if (start < 0)
        return html;
    const qsizetype end = html.indexOf(u"<!--EndFragment-->"_s);
    return start < end ? html.mid(start, end - start) : html.mid(start);
}

} // namespace

Nesting nestingOf(QStringView html)
{
    Reader r(partQtReads(html));
    Tree tree;
    while (r.pos < r.len && !tree.pastBounds()) {
        const qsizetype next = r.txt.indexOf(u'<', r.pos);
        const qsizetype textEnd = next < 0 ? r.len : next;
        tree.text(r.txt.mid(r.pos, textEnd - r.pos));
        if (next < 0)
            break;
        r.pos = next + 1;
        r.eatSpace();
        if (r.hasPrefix(u'!')) {
            r.skipDeclaration();
            // Qt drops the white space after it unless it keeps white space
            // as written, which a style sheet may ask for: what the text
            // node behind an empty element holds is then not known.
            if (r.pos < r.len && r.txt[r.pos].isSpace() && tree.behind == Tree::Behind::TextNode
                && tree.held.holds() != HeldText::Holds::More)
                tree.behind = Tree::Behind::Unknown;
            r.eatSpace();
            continue;
        }
        bool entity = false;
        QString buffer;
        if (r.hasPrefix(u'/')) {
            ++r.pos;
            const QStringView name = lowered(r.word(&entity), buffer).trimmed();
            while (r.pos < r.len) {
                if (r.txt[r.pos++] == u'>')
                    break;
            }
            tree.unsure = tree.unsure || entity;
            tree.closeTag(name);
            continue;
        }
        const QStringView name = lowered(r.word(&entity), buffer);
        if (r.pos < r.len && r.txt[r.pos].isSpace())
            r.skipAttributes();
        const bool closed = r.finishTag();
        tree.unsure = tree.unsure || entity;
        tree.openTag(name, closed);
    }
    Nesting n = tree.deepest;
    n.unsure = tree.unsure;
    return n;
}

namespace {

bool endsLine(QStringView name)
{
    static const std::array kBlocks { u"br"_s, u"p"_s, u"div"_s, u"tr"_s, u"li"_s, u"h1"_s, u"h2"_s, u"h3"_s, u"h4"_s,
        u"h5"_s, u"h6"_s, u"table"_s, u"blockquote"_s, u"pre"_s, u"ul"_s, u"ol"_s, u"dl"_s, u"dt"_s, u"dd"_s, u"hr"_s,
        u"center"_s, u"caption"_s };
    return std::find(kBlocks.cbegin(), kBlocks.cend(), name) != kBlocks.cend();
}

bool hidden(QStringView name)
{
    return name == u"script"_s || name == u"style"_s || name == u"head"_s || name == u"title"_s;
}

// The common entities; any other stays as written.
void appendDecoded(QString& out, QStringView raw)
{
    qsizetype i = 0;
    while (i < raw.size()) {
        const QChar c = raw[i];
        if (c != u'&') {
            out += c.isSpace() ? u' ' : c;
            ++i;
            continue;
        }
        const qsizetype semi = raw.indexOf(u';', i);
        const QStringView name = semi > i && semi - i <= 9 ? raw.mid(i + 1, semi - i - 1) : QStringView();
        char32_t value = 0;
        if (name == u"lt"_s)
            value = u'<';
        else if (name == u"gt"_s)
            value = u'>';
        else if (name == u"amp"_s)
            value = u'&';
        else if (name == u"quot"_s)
            value = u'"';
        else if (name == u"apos"_s)
            value = u'\'';
        else if (name == u"nbsp"_s)
            value = u' ';
        else if (name.size() > 1 && name.front() == u'#') {
            bool ok = false;
            const bool hex = name.size() > 2 && name[1].toLower() == u'x';
            const uint v = name.mid(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
            if (ok && v > 0 && v <= 0x10ffff && !(v >= 0xd800 && v <= 0xdfff))
                value = v;
        }
        if (value == 0) {
            out += c;
            ++i;
            continue;
        }
        out += QString::fromUcs4(&value, 1);
        i = semi + 1;
    }
}

} // namespace

QString plainTextOf(QStringView html)
{
    QString out;
    out.reserve(html.size() / 2);
    Reader r(html);
    int hiddenDepth = 0;
    auto lineBreak = [&out] {
        while (out.endsWith(u' '))
            out.chop(1);
        if (!out.isEmpty() && !out.endsWith(u'\n'))
            out += u'\n';
    };
    while (r.pos < r.len) {
        const qsizetype next = r.txt.indexOf(u'<', r.pos);
        const qsizetype textEnd = next < 0 ? r.len : next;
        if (hiddenDepth == 0) {
            const qsizetype from = out.size();
            appendDecoded(out, r.txt.mid(r.pos, textEnd - r.pos));
            // Runs of white space read as one, none at a line's start.
            qsizetype w = from;
            for (qsizetype i = from; i < out.size(); ++i) {
                if (out[i] == u' ' && (w == 0 || out[w - 1] == u' ' || out[w - 1] == u'\n'))
                    continue;
                out[w++] = out[i];
            }
            out.truncate(w);
        }
        if (next < 0)
            break;
        r.pos = next + 1;
        r.eatSpace();
        if (r.hasPrefix(u'!')) {
            r.skipDeclaration();
            continue;
        }
        bool entity = false;
        const bool closing = r.hasPrefix(u'/');
        if (closing)
            ++r.pos;
        QString buffer;
        const QStringView name = lowered(r.word(&entity), buffer).trimmed();
        if (!closing && r.pos < r.len && r.txt[r.pos].isSpace())
            r.skipAttributes();
        const bool closed = r.finishTag();
        if (hidden(name)) {
            if (closing)
                hiddenDepth = std::max(0, hiddenDepth - 1);
            else if (!closed)
                ++hiddenDepth;
            continue;
        }
        if (hiddenDepth == 0 && endsLine(name))
            lineBreak();
    }
    while (out.endsWith(u'\n') || out.endsWith(u' '))
        out.chop(1);
    return out;
}

} // namespace markup

// Outside markup read into a bounded model and written again for Qt, and
// its words for a plain view.
#include "base/MarkupBound.h"

#include "base/OffThread.h"

#include <QColor>
#include <QUrl>

#include <algorithm>
#include <array>
#include <vector>

using namespace Qt::StringLiterals;

namespace markup {

namespace {

// ---------------------------------------------------------------------------
// Characters and entities

bool isAsciiAlpha(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiAlpha(c) || (u >= '0' && u <= '9');
}

// White space as markup separates words and attributes.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

// A character of outside text as kept: controls go, and so do the
// characters Qt reads as a paragraph's end (as white space).
void appendCleaned(QString& out, char32_t c)
{
    if (c < 0x20) {
        if (c == '\t' || c == '\n')
            out += QChar(c);
        return;
    }
    if ((c >= 0x7f && c <= 0x9f) || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe)
        return;
    if (c == 0x2028 || c == 0x2029) {
        out += u' ';
        return;
    }
    if (c < 0x10000) {
        out += QChar(char16_t(c));
        return;
    }
    out += QChar(QChar::highSurrogate(c));
    out += QChar(QChar::lowSurrogate(c));
}

struct Entity {
    QLatin1StringView name;
    char16_t value;
};

// The entities announcements use; any other is left as written.
const std::vector<Entity>& entities()
{
    static const std::vector<Entity> sorted = [] {
        std::vector<Entity> e { { "AMP"_L1, u'&' }, { "COPY"_L1, 0xa9 }, { "GT"_L1, u'>' }, { "LT"_L1, u'<' },
            { "QUOT"_L1, u'"' }, { "REG"_L1, 0xae }, { "amp"_L1, u'&' }, { "apos"_L1, u'\'' }, { "bdquo"_L1, 0x201e },
            { "bull"_L1, 0x2022 }, { "cent"_L1, 0xa2 }, { "copy"_L1, 0xa9 }, { "darr"_L1, 0x2193 }, { "deg"_L1, 0xb0 },
            { "divide"_L1, 0xf7 }, { "emsp"_L1, 0x2003 }, { "ensp"_L1, 0x2002 }, { "euro"_L1, 0x20ac },
            { "frac12"_L1, 0xbd }, { "frac14"_L1, 0xbc }, { "frac34"_L1, 0xbe }, { "gt"_L1, u'>' },
            { "hearts"_L1, 0x2665 }, { "hellip"_L1, 0x2026 }, { "iexcl"_L1, 0xa1 }, { "iquest"_L1, 0xbf },
            { "laquo"_L1, 0xab }, { "larr"_L1, 0x2190 }, { "ldquo"_L1, 0x201c }, { "lsaquo"_L1, 0x2039 },
            { "lsquo"_L1, 0x2018 }, { "lt"_L1, u'<' }, { "mdash"_L1, 0x2014 }, { "middot"_L1, 0xb7 },
            { "nbsp"_L1, 0xa0 }, { "ndash"_L1, 0x2013 }, { "para"_L1, 0xb6 }, { "plusmn"_L1, 0xb1 },
            { "pound"_L1, 0xa3 }, { "quot"_L1, u'"' }, { "raquo"_L1, 0xbb }, { "rarr"_L1, 0x2192 },
            { "rdquo"_L1, 0x201d }, { "reg"_L1, 0xae }, { "rsaquo"_L1, 0x203a }, { "rsquo"_L1, 0x2019 },
            { "sbquo"_L1, 0x201a }, { "sect"_L1, 0xa7 }, { "shy"_L1, 0xad }, { "sup1"_L1, 0xb9 }, { "sup2"_L1, 0xb2 },
            { "sup3"_L1, 0xb3 }, { "thinsp"_L1, 0x2009 }, { "times"_L1, 0xd7 }, { "trade"_L1, 0x2122 },
            { "uarr"_L1, 0x2191 }, { "yen"_L1, 0xa5 }, { "zwj"_L1, 0x200d }, { "zwnj"_L1, 0x200c } };
        std::sort(e.begin(), e.end(), [](const Entity& a, const Entity& b) { return a.name < b.name; });
        return e;
    }();
    return sorted;
}

// Numbers 0x80-0x9f name the characters of Windows' code page there.
constexpr std::array<char16_t, 32> kWindows1252 { 0x20ac, 0xfffd, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
    0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0xfffd, 0x017d, 0xfffd, 0xfffd, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0xfffd, 0x017e, 0x0178 };

// The entity at raw[at] (an "&"): the character, and how many characters
// it takes (0 where it is none). A name is at most ten letters long and a
// number's digits are read once, so a run of "&" costs its length.
qsizetype entityAt(QStringView raw, qsizetype at, char32_t* value)
{
    const qsizetype n = raw.size();
    qsizetype j = at + 1;
    if (j < n && raw[j] == u'#') {
        ++j;
        const bool hex = j < n && (raw[j] == u'x' || raw[j] == u'X');
        j += hex ? 1 : 0;
        const qsizetype from = j;
        char32_t v = 0;
        while (j < n) {
            const char16_t c = raw[j].unicode();
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                break;
            v = v > 0x10ffff ? v : v * (hex ? 16 : 10) + char32_t(d);
            ++j;
        }
        if (j == from)
            return 0;
        if (j < n && raw[j] == u';')
            ++j;
        if (v >= 0x80 && v <= 0x9f)
            v = kWindows1252[v - 0x80];
        else if (v == 0 || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
            v = 0xfffd;
        *value = v;
        return j - at;
    }
    const qsizetype from = j;
    while (j < n && j - from < 10 && isAsciiAlnum(raw[j]))
        ++j;
    if (j == from || j >= n || raw[j] != u';')
        return 0;
    char name[10];
    for (qsizetype k = from; k < j; ++k)
        name[k - from] = char(raw[k].unicode());
    const auto& table = entities();
    const QLatin1StringView key(name, j - from);
    const auto found = std::lower_bound(
        table.cbegin(), table.cend(), key, [](const Entity& e, QLatin1StringView k) { return e.name < k; });
    if (found == table.cend() || found->name != key)
        return 0;
    *value = found->value;
    return j + 1 - at;
}

// Appends outside text with its entities read and its characters cleaned.
void appendDecoded(QString& out, QStringView raw)
{
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = raw[i];
        if (c == u'&') {
            char32_t value = 0;
            const qsizetype used = entityAt(raw, i, &value);
            if (used > 0) {
                appendCleaned(out, value);
                i += used;
                continue;
            }
        }
        if (c.isHighSurrogate() && i + 1 < n && raw[i + 1].isLowSurrogate()) {
            appendCleaned(out, QChar::surrogateToUcs4(c, raw[i + 1]));
            i += 2;
            continue;
        }
        appendCleaned(out, c.isSurrogate() ? char32_t(0xfffd) : char32_t(c.unicode()));
        ++i;
    }
}

// ---------------------------------------------------------------------------
// The elements the model knows, and what becomes of the others

enum class Tag : quint8 {
    None,
    Root,
    Text,
    P,
    Div,
    H1,
    H2,
    H3,
    H4,
    H5,
    H6,
    Pre,
    Quote,
    Ul,
    Ol,
    Li,
    Br,
    Hr,
    Img,
    A,
    B,
    I,
    U,
    S,
    Sub,
    Sup,
    Font,
    Span,
    Table,
    Tr,
    Td,
    Th,
    Count
};
constexpr int kTags = int(Tag::Count);

enum class Role : quint8 {
    Element,
    Void,
    // Its words are kept, the element itself is not.
    Transparent,
    // Neither: a script, a style sheet, a frame.
    Hidden,
    Body,
};

struct Known {
    QLatin1StringView name;
    Tag tag;
    Role role;
    bool centred = false;
};

const std::vector<Known>& knownElements()
{
    static const std::vector<Known> sorted = [] {
        using R = Role;
        std::vector<Known> k { { "a"_L1, Tag::A, R::Element }, { "abbr"_L1, Tag::Span, R::Element },
            { "acronym"_L1, Tag::Span, R::Element }, { "address"_L1, Tag::Div, R::Element },
            { "area"_L1, Tag::None, R::Void }, { "article"_L1, Tag::Div, R::Element },
            { "aside"_L1, Tag::Div, R::Element }, { "b"_L1, Tag::B, R::Element }, { "base"_L1, Tag::None, R::Void },
            { "big"_L1, Tag::Span, R::Element }, { "blockquote"_L1, Tag::Quote, R::Element },
            { "body"_L1, Tag::None, R::Body }, { "br"_L1, Tag::Br, R::Void },
            { "caption"_L1, Tag::None, R::Transparent }, { "center"_L1, Tag::Div, R::Element, true },
            { "cite"_L1, Tag::I, R::Element }, { "code"_L1, Tag::Span, R::Element }, { "col"_L1, Tag::None, R::Void },
            { "colgroup"_L1, Tag::None, R::Transparent }, { "dd"_L1, Tag::P, R::Element },
            { "del"_L1, Tag::S, R::Element }, { "details"_L1, Tag::Div, R::Element }, { "dfn"_L1, Tag::I, R::Element },
            { "div"_L1, Tag::Div, R::Element }, { "dl"_L1, Tag::Div, R::Element }, { "dt"_L1, Tag::P, R::Element },
            { "em"_L1, Tag::I, R::Element }, { "embed"_L1, Tag::None, R::Void },
            { "figcaption"_L1, Tag::Div, R::Element }, { "figure"_L1, Tag::Div, R::Element },
            { "font"_L1, Tag::Font, R::Element }, { "footer"_L1, Tag::Div, R::Element },
            { "h1"_L1, Tag::H1, R::Element }, { "h2"_L1, Tag::H2, R::Element }, { "h3"_L1, Tag::H3, R::Element },
            { "h4"_L1, Tag::H4, R::Element }, { "h5"_L1, Tag::H5, R::Element }, { "h6"_L1, Tag::H6, R::Element },
            { "head"_L1, Tag::None, R::Transparent }, { "header"_L1, Tag::Div, R::Element },
            { "hr"_L1, Tag::Hr, R::Void }, { "html"_L1, Tag::None, R::Transparent }, { "i"_L1, Tag::I, R::Element },
            { "iframe"_L1, Tag::None, R::Hidden }, { "img"_L1, Tag::Img, R::Void }, { "input"_L1, Tag::None, R::Void },
            { "ins"_L1, Tag::U, R::Element }, { "kbd"_L1, Tag::Span, R::Element }, { "keygen"_L1, Tag::None, R::Void },
            { "li"_L1, Tag::Li, R::Element }, { "link"_L1, Tag::None, R::Void }, { "listing"_L1, Tag::Pre, R::Element },
            { "main"_L1, Tag::Div, R::Element }, { "mark"_L1, Tag::Span, R::Element },
            { "meta"_L1, Tag::None, R::Void }, { "nav"_L1, Tag::Div, R::Element },
            { "noembed"_L1, Tag::None, R::Hidden }, { "noframes"_L1, Tag::None, R::Hidden },
            { "noscript"_L1, Tag::None, R::Hidden }, { "ol"_L1, Tag::Ol, R::Element }, { "p"_L1, Tag::P, R::Element },
            { "param"_L1, Tag::None, R::Void }, { "plaintext"_L1, Tag::None, R::Hidden },
            { "pre"_L1, Tag::Pre, R::Element }, { "q"_L1, Tag::Span, R::Element }, { "s"_L1, Tag::S, R::Element },
            { "samp"_L1, Tag::Span, R::Element }, { "script"_L1, Tag::None, R::Hidden },
            { "section"_L1, Tag::Div, R::Element }, { "small"_L1, Tag::Span, R::Element },
            { "source"_L1, Tag::None, R::Void }, { "span"_L1, Tag::Span, R::Element },
            { "strike"_L1, Tag::S, R::Element }, { "strong"_L1, Tag::B, R::Element },
            { "style"_L1, Tag::None, R::Hidden }, { "sub"_L1, Tag::Sub, R::Element },
            { "summary"_L1, Tag::Div, R::Element }, { "sup"_L1, Tag::Sup, R::Element },
            { "table"_L1, Tag::Table, R::Element }, { "tbody"_L1, Tag::None, R::Transparent },
            { "td"_L1, Tag::Td, R::Element }, { "template"_L1, Tag::None, R::Hidden },
            { "textarea"_L1, Tag::None, R::Hidden }, { "tfoot"_L1, Tag::None, R::Transparent },
            { "th"_L1, Tag::Th, R::Element }, { "thead"_L1, Tag::None, R::Transparent },
            { "title"_L1, Tag::None, R::Hidden }, { "tr"_L1, Tag::Tr, R::Element }, { "track"_L1, Tag::None, R::Void },
            { "tt"_L1, Tag::Span, R::Element }, { "u"_L1, Tag::U, R::Element }, { "ul"_L1, Tag::Ul, R::Element },
            { "var"_L1, Tag::I, R::Element }, { "wbr"_L1, Tag::None, R::Void }, { "xmp"_L1, Tag::None, R::Hidden } };
        std::sort(k.begin(), k.end(), [](const Known& a, const Known& b) { return a.name < b.name; });
        return k;
    }();
    return sorted;
}

// Names are compared in small letters; none known is longer than ten.
const Known* knownNamed(QStringView name)
{
    if (name.isEmpty() || name.size() > 10)
        return nullptr;
    char lower[16];
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80)
            return nullptr;
        lower[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    const QLatin1StringView key(lower, name.size());
    const auto& table = knownElements();
    const auto found = std::lower_bound(
        table.cbegin(), table.cend(), key, [](const Known& k, QLatin1StringView n) { return k.name < n; });
    return found != table.cend() && found->name == key ? &*found : nullptr;
}

// The attributes the model reads; the first of each name counts.
enum class Attr : quint8 {
    Align,
    Background,
    Bgcolor,
    Border,
    Cellpadding,
    Cellspacing,
    Color,
    Colspan,
    Height,
    Href,
    Rowspan,
    Size,
    Src,
    Style,
    Valign,
    Width,
    Count
};

constexpr std::array<QLatin1StringView, int(Attr::Count)> kAttrNames { "align"_L1, "background"_L1, "bgcolor"_L1,
    "border"_L1, "cellpadding"_L1, "cellspacing"_L1, "color"_L1, "colspan"_L1, "height"_L1, "href"_L1, "rowspan"_L1,
    "size"_L1, "src"_L1, "style"_L1, "valign"_L1, "width"_L1 };

struct Attrs {
    std::array<QStringView, int(Attr::Count)> values;
    std::array<bool, int(Attr::Count)> present {};

    void add(QStringView name, QStringView value)
    {
        if (name.size() > 11)
            return;
        for (int a = 0; a < int(Attr::Count); ++a) {
            if (!present[a] && name.compare(kAttrNames[a], Qt::CaseInsensitive) == 0) {
                present[a] = true;
                values[a] = value;
                return;
            }
        }
    }
    bool has(Attr a) const { return present[int(a)]; }
    QStringView operator[](Attr a) const { return values[int(a)]; }
};

// ---------------------------------------------------------------------------
// The tokenizer: one pass, each character looked at a bounded number of
// times. Text is handed on as written (entities and all), tags with the
// attributes the model reads. Comments, CDATA, declarations and the
// contents of hidden elements are skipped.

bool startsWithAt(QStringView s, qsizetype at, QLatin1StringView what, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    return at + what.size() <= s.size() && s.mid(at, what.size()).compare(what, cs) == 0;
}

qsizetype pastNext(QStringView s, qsizetype from, QLatin1StringView end)
{
    const qsizetype at = s.indexOf(end, from);
    return at < 0 ? s.size() : at + end.size();
}

// Where "</name" ends a hidden element's contents (or the end).
qsizetype hiddenEnd(QStringView s, qsizetype from, QLatin1StringView name)
{
    if (name == "plaintext"_L1)
        return s.size();
    for (qsizetype p = from;;) {
        const qsizetype at = s.indexOf(u"</"_s, p);
        if (at < 0)
            return s.size();
        const qsizetype after = at + 2 + name.size();
        if (startsWithAt(s, at + 2, name, Qt::CaseInsensitive) && (after >= s.size() || !isAsciiAlnum(s[after])))
            return at;
        p = at + 2;
    }
}

template <typename Sink> void tokenize(QStringView s, Sink& sink)
{
    const qsizetype n = s.size();
    qsizetype pos = 0;
    qsizetype textFrom = 0;
    uint steps = 0;
    const auto flush = [&](qsizetype to) {
        if (to > textFrom)
            sink.text(s.mid(textFrom, to - textFrom));
    };
    while (pos < n) {
        if ((++steps & 255) == 0 && sink.cancelled())
            return;
        const qsizetype lt = s.indexOf(u'<', pos);
        if (lt < 0 || lt + 1 >= n)
            break;
        pos = lt + 1;
        const QChar c = s[pos];
        if (c == u'!') {
            flush(lt);
            if (startsWithAt(s, pos + 1, "--"_L1))
                pos = pastNext(s, pos + 3, "-->"_L1);
            else if (startsWithAt(s, pos + 1, "[CDATA["_L1, Qt::CaseInsensitive))
                pos = pastNext(s, pos + 8, "]]>"_L1);
            else
                pos = pastNext(s, pos, ">"_L1);
            textFrom = pos;
            continue;
        }
        if (c == u'?') {
            flush(lt);
            textFrom = pos = pastNext(s, pos, ">"_L1);
            continue;
        }
        if (c == u'/') {
            flush(lt);
            qsizetype q = pos + 1;
            if (q < n && isAsciiAlpha(s[q])) {
                while (q < n && !isSpace(s[q]) && s[q] != u'/' && s[q] != u'>')
                    ++q;
                const QStringView name = s.mid(pos + 1, q - pos - 1);
                textFrom = pos = pastNext(s, q, ">"_L1);
                sink.endTag(knownNamed(name));
            } else {
                textFrom = pos = pastNext(s, pos, ">"_L1);
            }
            continue;
        }
        if (!isAsciiAlpha(c))
            continue; // a "<" of the text
        flush(lt);
        qsizetype q = pos;
        while (q < n && !isSpace(s[q]) && s[q] != u'/' && s[q] != u'>')
            ++q;
        const QStringView name = s.mid(pos, q - pos);
        pos = q;
        Attrs attrs;
        bool selfClosing = false;
        bool ended = false;
        while (pos < n) {
            const QChar ch = s[pos];
            if (isSpace(ch)) {
                ++pos;
                continue;
            }
            if (ch == u'>') {
                ++pos;
                ended = true;
                break;
            }
            if (ch == u'/') {
                ++pos;
                selfClosing = pos < n && s[pos] == u'>';
                continue;
            }
            const qsizetype nameFrom = pos++;
            while (pos < n && !isSpace(s[pos]) && s[pos] != u'/' && s[pos] != u'>' && s[pos] != u'=')
                ++pos;
            const QStringView attrName = s.mid(nameFrom, pos - nameFrom);
            while (pos < n && isSpace(s[pos]))
                ++pos;
            QStringView value;
            if (pos < n && s[pos] == u'=') {
                ++pos;
                while (pos < n && isSpace(s[pos]))
                    ++pos;
                if (pos < n && (s[pos] == u'"' || s[pos] == u'\'')) {
                    const qsizetype close = s.indexOf(s[pos], pos + 1);
                    if (close < 0) {
                        pos = n;
                        break;
                    }
                    value = s.mid(pos + 1, close - pos - 1);
                    pos = close + 1;
                } else {
                    const qsizetype from = pos;
                    while (pos < n && !isSpace(s[pos]) && s[pos] != u'>')
                        ++pos;
                    value = s.mid(from, pos - from);
                }
            }
            attrs.add(attrName, value);
        }
        // A tag the end cuts off is dropped, and with it the rest.
        textFrom = pos;
        if (!ended)
            return;
        const Known* known = knownNamed(name);
        sink.startTag(known, attrs, selfClosing);
        if (known && known->role == Role::Hidden)
            textFrom = pos = hiddenEnd(s, pos, known->name);
    }
    flush(n);
}

// ---------------------------------------------------------------------------
// Values of attributes and of the few style properties kept

// An attribute's value with its entities read, where it is short enough to
// be one the model keeps.
QString attrValue(QStringView raw, qsizetype longest = 256)
{
    if (raw.size() > longest * 10)
        return {};
    QString out;
    appendDecoded(out, raw);
    out = out.trimmed();
    return out.size() > longest ? QString() : out;
}

// 0 for none, else an opaque colour with 0xff in its top byte.
quint32 colorOf(QStringView raw)
{
    QString v = attrValue(raw, 40).toLower();
    if (v.isEmpty())
        return 0;
    if (v.startsWith(u"rgb("_s) && v.endsWith(u')')) {
        const QStringList parts = v.mid(4, v.size() - 5).split(u',');
        if (parts.size() != 3)
            return 0;
        quint32 rgb = 0;
        for (const QString& part : parts) {
            bool ok = false;
            const int c = part.trimmed().toInt(&ok);
            if (!ok)
                return 0;
            rgb = (rgb << 8) | quint32(std::clamp(c, 0, 255));
        }
        return 0xff000000u | rgb;
    }
    // Legacy markup leaves the "#" out.
    if ((v.size() == 3 || v.size() == 6) && std::all_of(v.cbegin(), v.cend(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        }))
        v.prepend(u'#');
    const QColor color(v);
    if (!color.isValid() || color.alpha() == 0)
        return 0;
    return 0xff000000u | (color.rgb() & 0xffffffu);
}

// A whole number at the value's start ("120", "120px", "50%"): -1 for none.
int numberOf(QStringView raw, bool* percent = nullptr)
{
    const QString v = attrValue(raw, 16);
    qsizetype i = 0;
    int value = 0;
    while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') {
        value = std::min(value * 10 + (v[i].unicode() - '0'), 1000000);
        ++i;
    }
    if (i == 0)
        return -1;
    while (i < v.size() && (v[i] == u'.' || (v[i] >= u'0' && v[i] <= u'9')))
        ++i;
    if (percent)
        *percent = i < v.size() && v[i] == u'%';
    return value;
}

enum Align : quint8 { NoAlign, AlignLeft, AlignCenter, AlignRight, AlignJustify };
enum VAlign : quint8 { NoVAlign, VAlignTop, VAlignMiddle, VAlignBottom };
enum Look : quint8 { Bold = 1, Italic = 2, Underline = 4 };

quint8 alignOf(QStringView raw)
{
    const QString v = attrValue(raw, 16).toLower();
    return v == u"left"_s                      ? AlignLeft
        : v == u"center"_s || v == u"middle"_s ? AlignCenter
        : v == u"right"_s                      ? AlignRight
        : v == u"justify"_s                    ? AlignJustify
                                               : NoAlign;
}

quint8 valignOf(QStringView raw)
{
    const QString v = attrValue(raw, 16).toLower();
    return v == u"top"_s ? VAlignTop : v == u"middle"_s ? VAlignMiddle : v == u"bottom"_s ? VAlignBottom : NoVAlign;
}

// A style's font size in pixels, 0 for none.
int fontPixelsOf(QStringView raw)
{
    static const QHash<QString, int> named { { u"xx-small"_s, 9 }, { u"x-small"_s, 10 }, { u"small"_s, 13 },
        { u"medium"_s, 16 }, { u"large"_s, 18 }, { u"x-large"_s, 24 }, { u"xx-large"_s, 32 } };
    const QString v = raw.trimmed().toString().toLower();
    if (const auto it = named.constFind(v); it != named.cend())
        return *it;
    bool percent = false;
    const int number = numberOf(raw, &percent);
    if (number <= 0)
        return 0;
    int px = number;
    if (percent)
        px = number * 16 / 100;
    else if (v.endsWith(u"pt"_s))
        px = number * 4 / 3;
    else if (v.endsWith(u"em"_s))
        px = number * 16;
    else if (!v.endsWith(u"px"_s) && v.size() != QString::number(number).size())
        return 0;
    return std::clamp(px, 8, 72);
}

// A web address for a link or picture, written as Qt reads it back; empty
// for any other.
QString webUrlOf(QStringView raw)
{
    const QString v = attrValue(raw, 2048);
    if (v.isEmpty())
        return {};
    const QUrl url(v, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty())
        return {};
    return QString::fromLatin1(url.toEncoded());
}

// ---------------------------------------------------------------------------
// The model

struct Node {
    Tag tag = Tag::None;
    quint8 align = NoAlign;
    quint8 valign = NoVAlign;
    quint8 look = 0;
    quint8 fontSize = 0; // a font's size, 1 to 7
    quint8 fontPixels = 0; // a style's
    quint8 rowspan = 1;
    quint8 colspan = 1;
    qint8 border = -1;
    qint8 spacing = -1;
    qint8 padding = -1;
    bool widthPercent = false;
    quint16 width = 0;
    quint16 height = 0;
    quint32 color = 0;
    quint32 background = 0;
    qint32 url = -1; // a link's or picture's, in the model's list
    qint32 picture = -1; // a background picture's
    qint32 textFrom = 0;
    qint32 textLength = 0;
    // Characters and pieces (line breaks, pictures, runs of formatting) in
    // the paragraph that ends it now, for a block; and those of the
    // paragraph before it (Qt may not end that one for an empty block).
    qint32 paragraphChars = 0;
    qint32 pieces = 0;
    qint32 before = 0;
    qint32 piecesBefore = 0;
    qint32 parent = -1;
    qint32 first = -1;
    qint32 last = -1;
    qint32 next = -1;
    qint32 prev = -1;
};

bool isBlock(Tag t)
{
    switch (t) {
    case Tag::P:
    case Tag::Div:
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6:
    case Tag::Pre:
    case Tag::Quote:
    case Tag::Ul:
    case Tag::Ol:
    case Tag::Li:
    case Tag::Hr:
    case Tag::Table:
    case Tag::Tr:
    case Tag::Td:
    case Tag::Th:
        return true;
    default:
        return false;
    }
}

bool indents(Tag t)
{
    return t == Tag::Ul || t == Tag::Ol || t == Tag::Quote;
}

// Elements a long text's extra paragraphs and a table's words after it
// take, kept aside from the budget of elements.
constexpr int kAsideElements = (kMaxChars + kMaxElements) / kMaxParagraphChars + kMaxTables + 8;
constexpr int kOwnElements = kMaxElements - kAsideElements;

int gridOf(int rows, int columns)
{
    return rows * std::max(columns, 1);
}

class Builder {
public:
    explicit Builder(const offthread::Cancel* cancel)
        : m_cancel(cancel)
    {
        m_nodes.reserve(256);
        m_nodes.push_back({});
        m_nodes[0].tag = Tag::Root;
        m_open.push_back({});
        m_open.back().tag = Tag::Root;
    }

    bool cancelled() const { return m_cancel && m_cancel->requested(); }

    void text(QStringView raw)
    {
        if (m_counts.characters >= kMaxChars)
            return;
        m_scratch.clear();
        appendDecoded(m_scratch, raw);
        dropMarksPastCluster(m_scratch);
        if (m_scratch.isEmpty())
            return;
        if (fostering() && std::all_of(m_scratch.cbegin(), m_scratch.cend(), [](QChar c) { return c.isSpace(); }))
            return;
        addText(m_scratch);
    }

    // Keeps at most kMaxClusterMarks combining marks after a letter, counted
    // on from the text before.
    void dropMarksPastCluster(QString& text)
    {
        qsizetype kept = 0;
        for (qsizetype i = 0; i < text.size();) {
            const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t(text[i].unicode());
            const qsizetype width = pair ? 2 : 1;
            const bool mark = QChar::isMark(c);
            m_marks = mark ? m_marks + 1 : 0;
            if (!mark || m_marks <= kMaxClusterMarks) {
                for (qsizetype k = 0; k < width; ++k)
                    text[kept++] = text[i + k];
            }
            i += width;
        }
        text.truncate(kept);
    }

    void startTag(const Known* known, const Attrs& attrs, bool selfClosing)
    {
        if (!known)
            return;
        if (known->role == Role::Body) {
            if (!m_bodySeen) {
                m_bodySeen = true;
                Node& root = m_nodes[0];
                root.background = colorOf(attrs[Attr::Bgcolor]);
                root.picture = pictureOf(attrs[Attr::Background]);
            }
            return;
        }
        if (known->role != Role::Element && known->role != Role::Void)
            return;
        switch (known->tag) {
        case Tag::None:
            return;
        case Tag::Br:
            makeRoomInRow();
            separate(true, true);
            return;
        case Tag::Img:
            makeRoomInRow();
            picture(attrs);
            return;
        case Tag::Hr:
            closeParagraph();
            if (m_counts.elements < kOwnElements && !fostering())
                place(element(Tag::Hr));
            return;
        case Tag::Table:
            startTable(attrs);
            return;
        case Tag::Tr:
            startRow(attrs);
            return;
        case Tag::Td:
        case Tag::Th:
            startCell(known->tag, attrs);
            return;
        default:
            break;
        }
        Tag tag = known->tag;
        if (tag == Tag::Li && !startItem())
            tag = Tag::P;
        if (isBlock(tag))
            closeParagraph();
        if (tag == Tag::A)
            closeOpen(Tag::A);
        // A run of formatting is a piece of the paragraph it stands in.
        const bool inlineRun = !isBlock(tag) && !fostering();
        const bool room = m_counts.elements < kOwnElements && int(m_open.size()) < kMaxDepth
            && !(indents(tag) && m_indents >= kMaxIndents)
            && !(inlineRun && m_nodes[size_t(blockAtPlace())].pieces >= kMaxParagraphPieces);
        if (fostering() || !room) {
            // Its words stay where they are, apart from those before it.
            if (isBlock(tag))
                separate(false);
            ++m_open.back().flat[int(tag)];
            return;
        }
        const int node = element(tag);
        readLook(m_nodes[node], attrs);
        if (known->centred)
            m_nodes[node].align = AlignCenter;
        if (tag == Tag::Font) {
            m_nodes[node].color = colorOf(attrs[Attr::Color]);
            m_nodes[node].fontSize = fontSizeOf(attrs[Attr::Size]);
        }
        if (tag == Tag::A)
            m_nodes[node].url = urlIndex(webUrlOf(attrs[Attr::Href]));
        if (inlineRun)
            ++m_nodes[size_t(blockAtPlace())].pieces;
        place(node);
        push(tag, node);
        if (selfClosing)
            pop();
    }

    void endTag(const Known* known)
    {
        if (!known || (known->role != Role::Element && known->role != Role::Void) || known->tag == Tag::None)
            return;
        const Tag tag = known->tag;
        if (tag == Tag::Br) {
            separate(true, true);
            return;
        }
        if (known->role == Role::Void)
            return;
        const bool tablePart = tag == Tag::Tr || tag == Tag::Td || tag == Tag::Th;
        for (int i = int(m_open.size()) - 1; i >= 0; --i) {
            Open& e = m_open[size_t(i)];
            if (e.flat[int(tag)] > 0) {
                --e.flat[int(tag)];
                popTo(i + 1);
                return;
            }
            if (i == 0)
                return;
            if (e.tag == tag) {
                popTo(i);
                return;
            }
            if (tablePart && e.flat[int(Tag::Table)] > 0)
                return;
            if (e.tag == Tag::Table || (!tablePart && tag != Tag::Table && (e.tag == Tag::Td || e.tag == Tag::Th)))
                return;
            if (tag == Tag::Li && (e.tag == Tag::Ul || e.tag == Tag::Ol))
                return;
        }
    }

    Written write(int partChars) const
    {
        Written w;
        w.counts = m_counts;
        const qsizetype whole = m_text.size() + qsizetype(m_nodes.size()) * 16 + 64;
        w.html.reserve(partChars > 0 ? std::min<qsizetype>(whole, qsizetype(partChars) * 5 / 4) : whole);
        int nodes = 0;
        Cuts cuts { partChars > 0 ? &w.parts : nullptr, partChars, &nodes };
        writeNode(w.html, 0, -1, cuts);
        if (cuts.parts) {
            w.parts.append(std::move(w.html));
            w.html = QString();
        }
        return w;
    }

private:
    struct TableState {
        int row = -1;
        int column = 0; // the next one free in the row
        int rows = 0;
        int columns = 0;
        int grid = 0;
        int lastCell = -1; // in this row
        int rowCost = 0; // what the row holds so far (as kMaxRowCost counts)
        bool full = false;
        // Rows below the current one that a span covers, by column; and
        // whether the current row's column is covered from above.
        std::array<quint8, kMaxColumns> below {};
        std::array<bool, kMaxColumns> covered {};
    };

    struct Open {
        Tag tag = Tag::None;
        int node = 0; // where what follows goes
        int element = 0; // the element itself
        // Elements opened here but not made (past a budget, or where
        // they may not stand), by tag: their end tags close nothing else.
        std::array<int, kTags> flat {};
        TableState table;
        // For a table outside any other: the cells of its grid and of the
        // grids of every table in it.
        int tree = 0;
        // For a list: its items so far, and what they hold (as a row's).
        int items = 0;
        int listCost = 0;
    };

    int element(Tag tag)
    {
        ++m_counts.elements;
        m_nodes.push_back({});
        m_nodes.back().tag = tag;
        return int(m_nodes.size()) - 1;
    }

    void append(int parent, int child)
    {
        Node& p = m_nodes[size_t(parent)];
        Node& c = m_nodes[size_t(child)];
        c.parent = parent;
        c.prev = p.last;
        if (p.last >= 0)
            m_nodes[size_t(p.last)].next = child;
        else
            p.first = child;
        p.last = child;
    }

    void insertBefore(int parent, int ref, int child)
    {
        Node& c = m_nodes[size_t(child)];
        Node& r = m_nodes[size_t(ref)];
        c.parent = parent;
        c.next = ref;
        c.prev = r.prev;
        if (r.prev >= 0)
            m_nodes[size_t(r.prev)].next = child;
        else
            m_nodes[size_t(parent)].first = child;
        r.prev = child;
    }

    // Text or an element at the place of a table or row (outside its
    // cells) goes before the table.
    bool fostering() const
    {
        const Open& top = m_open.back();
        return (top.tag == Tag::Table && !top.table.full) || top.tag == Tag::Tr;
    }

    int tableBelowTop() const { return m_open.back().tag == Tag::Tr ? int(m_open.size()) - 2 : int(m_open.size()) - 1; }

    // The block whose last paragraph takes what is placed now: for what
    // goes before a table, the table's own count stands for the paragraph
    // before it.
    int blockAtPlace() const
    {
        if (fostering())
            return m_open[size_t(tableBelowTop())].element;
        for (int i = int(m_open.size()) - 1; i > 0; --i) {
            if (isBlock(m_open[size_t(i)].tag))
                return m_open[size_t(i)].node;
        }
        return m_open[0].node;
    }

    void place(int node)
    {
        // What follows a block is a paragraph of its own. A line break or
        // a picture is a character of the paragraph it stands in.
        const Tag tag = m_nodes[size_t(node)].tag;
        if (tag != Tag::Text)
            charge(kElementCost);
        if (isBlock(tag)) {
            Node& block = m_nodes[size_t(blockAtPlace())];
            Node& placed = m_nodes[size_t(node)];
            placed.before = block.paragraphChars;
            placed.piecesBefore = block.pieces;
            if (tag == Tag::Table) {
                placed.paragraphChars = block.paragraphChars;
                placed.pieces = block.pieces;
            }
            block.paragraphChars = 0;
            block.pieces = 0;
        } else if (tag == Tag::Br || tag == Tag::Img) {
            const Node& block = m_nodes[size_t(blockAtPlace())];
            if (block.paragraphChars >= kMaxParagraphChars || block.pieces >= kMaxParagraphPieces)
                place(element(Tag::Div));
            ++m_nodes[size_t(blockAtPlace())].paragraphChars;
            ++m_nodes[size_t(blockAtPlace())].pieces;
        }
        if (fostering()) {
            const int t = tableBelowTop();
            insertBefore(m_open[size_t(t) - 1].node, m_open[size_t(t)].element, node);
        } else {
            append(m_open.back().node, node);
        }
    }

    // The node before which (-1: at the end of) `parent` takes what is
    // placed now.
    int placeParent(int* before) const
    {
        if (fostering()) {
            const int t = tableBelowTop();
            *before = m_open[size_t(t)].element;
            return m_open[size_t(t) - 1].node;
        }
        *before = -1;
        return m_open.back().node;
    }

    int lastChildAtPlace() const
    {
        int before = -1;
        const int parent = placeParent(&before);
        return before >= 0 ? m_nodes[size_t(before)].prev : m_nodes[size_t(parent)].last;
    }

    void addRun(QStringView run)
    {
        const int last = lastChildAtPlace();
        if (last >= 0 && m_nodes[size_t(last)].tag == Tag::Text
            && m_nodes[size_t(last)].textFrom + m_nodes[size_t(last)].textLength == m_text.size()) {
            m_nodes[size_t(last)].textLength += int(run.size());
        } else {
            m_nodes.push_back({});
            Node& t = m_nodes.back();
            t.tag = Tag::Text;
            t.textFrom = int(m_text.size());
            t.textLength = int(run.size());
            place(int(m_nodes.size()) - 1);
        }
        m_text += run;
        m_counts.characters += int(run.size());
        if (openCell() > 0)
            m_cellChars += int(run.size());
        charge(int(run.size()));
    }

    // The innermost cell open, where text goes now (its row and table just
    // below it), or -1.
    int openCell() const { return fostering() ? -1 : cellBelow(int(m_open.size()) - 1); }

    // The innermost cell open at or below `top` of the open elements.
    int cellBelow(int top) const
    {
        for (int i = top; i > 2; --i) {
            const Tag tag = m_open[size_t(i)].tag;
            if (tag == Tag::Td || tag == Tag::Th)
                return m_open[size_t(i) - 1].tag == Tag::Tr && m_open[size_t(i) - 2].tag == Tag::Table ? i : -1;
            if (tag == Tag::Table || tag == Tag::Tr)
                return -1;
        }
        return -1;
    }

    // What is placed now costs the row of every cell it stands in (Qt lays
    // out a row with the tables in it) and every list around it.
    void charge(int cost)
    {
        for (int cell = openCell(); cell > 0; cell = cellBelow(cell - 3))
            m_open[size_t(cell) - 2].table.rowCost += cost;
        for (size_t i = m_open.size() - 1; i > 0; --i) {
            if (m_open[i].tag == Tag::Ul || m_open[i].tag == Tag::Ol)
                m_open[i].listCost += cost;
        }
    }

    // The outermost open cell whose row is full, or -1.
    int fullCell() const
    {
        int full = -1;
        for (int cell = openCell(); cell > 0; cell = cellBelow(cell - 3)) {
            if (m_open[size_t(cell) - 2].table.rowCost >= kMaxRowCost)
                full = cell;
        }
        return full;
    }

    // What the rows of the open cells may still take: as much as asked
    // outside a cell or where a cell cannot go on.
    qsizetype roomInRow(qsizetype asked)
    {
        for (size_t tries = m_open.size(); tries > 0; --tries) {
            const int full = fullCell();
            if (full < 0)
                break;
            if (!continueCell(full))
                return asked;
        }
        qsizetype room = asked;
        for (int cell = openCell(); cell > 0; cell = cellBelow(cell - 3))
            room = std::min<qsizetype>(room, kMaxRowCost - m_open[size_t(cell) - 2].table.rowCost);
        return std::clamp<qsizetype>(room, 1, asked);
    }

    void makeRoomInRow() { (void)roomInRow(1); }

    // Qt lays out a row of a table whole: the rest of a cell whose row is
    // full goes on in a cell of a row of its own below, in the same column
    // and with the same look, inside elements like those open in it (a
    // table past its rows going on as another, past its budget as words).
    // A table open in the cell goes on as another like it, in a cell of the
    // same column.
    bool continueCell(int cell)
    {
        const int at = cell - 2;
        struct Around {
            Open open;
            int column = 0; // of a cell
        };
        std::vector<Around> around;
        int more = 0;
        for (size_t i = size_t(cell); i < m_open.size(); ++i) {
            Around a { m_open[i], 0 };
            const Tag tag = a.open.tag;
            if ((tag == Tag::Td || tag == Tag::Th) && m_open[i - 2].tag == Tag::Table) {
                a.column = std::max(0, m_open[i - 2].table.column - m_nodes[size_t(a.open.element)].colspan);
                more += a.column + 1;
            } else {
                ++more;
            }
            around.push_back(a);
        }
        if (m_counts.elements + more + 8 > kOwnElements)
            return false;
        popTo(at + 1);
        if (!startRow({}))
            return true; // the rest is words after the table
        if (!reopenCell(at, m_nodes[size_t(around.front().open.element)], around.front().column))
            return true;
        for (size_t k = 1; k < around.size(); ++k) {
            const Open& e = around[k].open;
            if (e.tag == Tag::Table) {
                if (!reopenTable(e))
                    return true;
                m_open.back().flat = e.flat;
            } else if (e.tag == Tag::Tr) {
                if (!startRow({}))
                    return true;
            } else if (e.tag == Tag::Td || e.tag == Tag::Th) {
                if (!reopenCell(int(m_open.size()) - 2, m_nodes[size_t(e.element)], around[k].column))
                    return true;
                m_open.back().flat = e.flat;
            } else {
                const int node = element(e.tag);
                Node& copy = m_nodes[size_t(node)];
                copy = m_nodes[size_t(e.element)];
                copy.parent = copy.first = copy.last = copy.next = copy.prev = -1;
                copy.paragraphChars = copy.pieces = copy.before = copy.piecesBefore = 0;
                append(m_open.back().node, node);
                push(e.tag, node);
                m_open.back().flat = e.flat;
                m_open.back().items = e.items;
            }
        }
        return true;
    }

    // A cell like `original` in the new row of the table at `at`, in
    // `column`, empty cells before it; whether it is open.
    bool reopenCell(int at, const Node& original, int column)
    {
        const Node was = original;
        const Attrs none;
        while (m_open[size_t(at)].table.column < column) {
            const int before = m_open[size_t(at)].table.column;
            startCell(Tag::Td, none);
            popTo(at + 2);
            if (m_open[size_t(at)].table.column <= before)
                break;
        }
        const QString span = QString::number(was.colspan);
        Attrs spanning;
        spanning.add(u"colspan", span);
        startCell(was.tag, spanning);
        if (int(m_open.size()) != at + 3)
            return false;
        Node& goesOn = m_nodes[size_t(m_open.back().element)];
        goesOn.align = was.align;
        goesOn.valign = was.valign;
        goesOn.look = was.look;
        goesOn.color = was.color;
        goesOn.background = was.background;
        goesOn.width = was.width;
        goesOn.widthPercent = was.widthPercent;
        if (was.picture >= 0 && m_counts.pictures < kMaxPictures) {
            goesOn.picture = was.picture;
            ++m_counts.pictures;
        }
        return true;
    }

    // A table like the open one `e`, in the cell open now; whether it is
    // open.
    bool reopenTable(const Open& e)
    {
        const int depth = int(m_open.size());
        Node was = m_nodes[size_t(e.element)];
        startTable({});
        if (int(m_open.size()) != depth + 1 || m_open.back().tag != Tag::Table)
            return false;
        Node& copy = m_nodes[size_t(m_open.back().element)];
        was.parent = copy.parent;
        was.next = copy.next;
        was.prev = copy.prev;
        was.first = was.last = -1;
        was.paragraphChars = was.pieces = was.before = was.piecesBefore = 0;
        if (was.picture >= 0 && copy.picture < 0) {
            if (m_counts.pictures < kMaxPictures)
                ++m_counts.pictures;
            else
                was.picture = -1;
        }
        copy = was;
        return true;
    }

    // Text within the budget of characters, a paragraph that grows too long
    // going on in one of its own.
    void addText(QStringView text)
    {
        text = text.left(kMaxChars - m_counts.characters);
        while (!text.isEmpty()) {
            // Past the cells' budget, the rest goes after the tables.
            if (openCell() > 0 && m_cellChars >= kMaxTableChars)
                goFull(outermostTable());
            qsizetype room = roomInRow(text.size());
            if (openCell() > 0)
                room = std::clamp<qsizetype>(kMaxTableChars - m_cellChars, 1, room);
            if (room < text.size() && room > 1 && text[room - 1].isHighSurrogate())
                --room;
            addToParagraph(text.left(room));
            text = text.mid(room);
        }
    }

    void addToParagraph(QStringView text)
    {
        const int block = blockAtPlace();
        const qsizetype fits = std::max(0, kMaxParagraphChars - m_nodes[size_t(block)].paragraphChars);
        if (fits > 0) {
            const QStringView head = text.left(fits);
            addRun(head);
            m_nodes[size_t(block)].paragraphChars += int(head.size());
            text = text.mid(head.size());
        }
        while (!text.isEmpty()) {
            const int div = element(Tag::Div);
            place(div);
            const QStringView piece = text.left(kMaxParagraphChars);
            m_open.push_back({});
            m_open.back().tag = Tag::Div;
            m_open.back().node = m_open.back().element = div;
            addRun(piece);
            m_nodes[size_t(div)].paragraphChars = int(piece.size());
            m_open.pop_back();
            carryParagraph(div);
            text = text.mid(piece.size());
        }
    }

    // A line break or a space between words whose elements are not made.
    void separate(bool line, bool asked = false)
    {
        const int last = lastChildAtPlace();
        if (last < 0 && !asked)
            return;
        if (line && m_counts.elements < kOwnElements) {
            if (!asked && last >= 0 && m_nodes[size_t(last)].tag == Tag::Br)
                return;
            place(element(Tag::Br));
            return;
        }
        if (last >= 0 && m_nodes[size_t(last)].tag == Tag::Text) {
            const Node& t = m_nodes[size_t(last)];
            if (t.textLength > 0 && m_text[t.textFrom + t.textLength - 1].isSpace())
                return;
        }
        if (m_counts.characters < kMaxChars && !fostering())
            addText(u" ");
    }

    void push(Tag tag, int node)
    {
        m_open.push_back({});
        Open& e = m_open.back();
        e.tag = tag;
        e.node = e.element = node;
        m_counts.depth = std::max(m_counts.depth, int(m_open.size()) - 1);
        if (indents(tag))
            m_counts.indents = std::max(m_counts.indents, ++m_indents);
        if (tag == Tag::Table)
            m_counts.nestedTables = std::max(m_counts.nestedTables, ++m_tablesOpen);
    }

    void pop()
    {
        const Open& e = m_open.back();
        const Tag tag = e.tag;
        const int element = e.element;
        const bool blank = isBlock(tag) && e.node == e.element && isBlank(element);
        m_indents -= indents(tag) ? 1 : 0;
        m_tablesOpen -= tag == Tag::Table ? 1 : 0;
        m_open.pop_back();
        if (blank) {
            const Node& n = m_nodes[size_t(element)];
            Node& block = m_nodes[size_t(blockAtPlace())];
            block.paragraphChars += tag == Tag::Table ? n.paragraphChars : n.before;
            block.pieces += tag == Tag::Table ? n.pieces : n.piecesBefore;
        } else if (tag == Tag::Div) {
            carryParagraph(element);
        }
    }

    // Qt goes on with the last paragraph of a block that is not empty where
    // text follows it (not a paragraph's end): that text counts with it.
    void carryParagraph(int div)
    {
        const Node& n = m_nodes[size_t(div)];
        Node& block = m_nodes[size_t(blockAtPlace())];
        block.paragraphChars = n.paragraphChars;
        block.pieces = n.pieces;
    }

    // A block Qt may make nothing of: nothing but white space in it, or a
    // table without cells.
    bool isBlank(int node) const
    {
        if (m_nodes[size_t(node)].tag == Tag::Table) {
            for (int row = m_nodes[size_t(node)].first; row >= 0; row = m_nodes[size_t(row)].next) {
                if (m_nodes[size_t(row)].first >= 0)
                    return false;
            }
            return true;
        }
        for (int c = m_nodes[size_t(node)].first; c >= 0; c = m_nodes[size_t(c)].next) {
            const Node& child = m_nodes[size_t(c)];
            if (child.tag != Tag::Text)
                return false;
            const QStringView text = QStringView(m_text).mid(child.textFrom, child.textLength);
            if (!std::all_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.isSpace(); }))
                return false;
        }
        return true;
    }

    void popTo(int size)
    {
        while (int(m_open.size()) > std::max(size, 1))
            pop();
    }

    // A block closes the paragraph it stands in.
    void closeParagraph()
    {
        for (int i = int(m_open.size()) - 1; i > 0; --i) {
            const Open& e = m_open[size_t(i)];
            if (e.tag == Tag::P) {
                popTo(i);
                return;
            }
            if (e.tag == Tag::Td || e.tag == Tag::Th || e.tag == Tag::Table || e.flat[int(Tag::Table)] > 0)
                return;
        }
    }

    void closeOpen(Tag tag)
    {
        for (int i = int(m_open.size()) - 1; i > 0; --i) {
            const Open& e = m_open[size_t(i)];
            if (e.tag == tag) {
                popTo(i);
                return;
            }
            if (e.tag == Tag::Td || e.tag == Tag::Th || e.tag == Tag::Table)
                return;
        }
    }

    // An item ends the one before it; false where it stands in no list made.
    bool startItem()
    {
        for (int i = int(m_open.size()) - 1; i > 0; --i) {
            const Open& e = m_open[size_t(i)];
            if (e.flat[int(Tag::Ul)] > 0 || e.flat[int(Tag::Ol)] > 0)
                return false;
            if (e.tag == Tag::Ul || e.tag == Tag::Ol) {
                popTo(i + 1);
                if (++m_open[size_t(i)].items > kMaxListItems || m_open[size_t(i)].listCost >= kMaxListCost)
                    continueList(i);
                return true;
            }
            if (e.tag == Tag::Td || e.tag == Tag::Th || e.tag == Tag::Table)
                return false;
        }
        return false;
    }

    int urlIndex(const QString& url)
    {
        if (url.isEmpty())
            return -1;
        m_urls.push_back(url);
        return int(m_urls.size()) - 1;
    }

    int pictureOf(QStringView raw)
    {
        if (raw.isEmpty() || m_counts.pictures >= kMaxPictures)
            return -1;
        const int at = urlIndex(webUrlOf(raw));
        m_counts.pictures += at >= 0 ? 1 : 0;
        return at;
    }

    static quint8 fontSizeOf(QStringView raw)
    {
        const QString v = attrValue(raw, 8);
        if (v.isEmpty())
            return 0;
        bool ok = false;
        int size = v.toInt(&ok);
        if (!ok)
            return 0;
        if (v.startsWith(u'+') || v.startsWith(u'-'))
            size += 3;
        return quint8(std::clamp(size, 1, 7));
    }

    // align, bgcolor and the style properties kept.
    void readLook(Node& node, const Attrs& attrs)
    {
        if (attrs.has(Attr::Align))
            node.align = alignOf(attrs[Attr::Align]);
        if (attrs.has(Attr::Bgcolor))
            node.background = colorOf(attrs[Attr::Bgcolor]);
        if (!attrs.has(Attr::Style))
            return;
        const QString style = attrValue(attrs[Attr::Style], 1024);
        int declarations = 0;
        for (const QStringView d : QStringView(style).split(u';')) {
            if (++declarations > 32)
                break;
            const qsizetype colon = d.indexOf(u':');
            if (colon < 0)
                continue;
            const QString name = d.left(colon).trimmed().toString().toLower();
            QStringView value = d.mid(colon + 1).trimmed();
            if (value.endsWith(u"!important"_s, Qt::CaseInsensitive))
                value = value.chopped(10).trimmed();
            const QString lower = value.toString().toLower();
            if (name == u"color"_s)
                node.color = colorOf(value);
            else if (name == u"background-color"_s || name == u"background"_s)
                node.background = colorOf(value) ? colorOf(value) : node.background;
            else if (name == u"text-align"_s)
                node.align = alignOf(value);
            else if (name == u"font-size"_s)
                node.fontPixels = quint8(fontPixelsOf(value));
            else if (name == u"font-weight"_s && (lower == u"bold"_s || lower == u"bolder"_s || numberOf(value) >= 600))
                node.look |= Bold;
            else if (name == u"font-style"_s && (lower == u"italic"_s || lower == u"oblique"_s))
                node.look |= Italic;
            else if (name == u"text-decoration"_s && lower.contains(u"underline"_s))
                node.look |= Underline;
        }
    }

    static void readWidth(Node& node, QStringView raw)
    {
        bool percent = false;
        const int w = numberOf(raw, &percent);
        if (w <= 0)
            return;
        node.widthPercent = percent;
        node.width = quint16(percent ? std::min(w, 100) : std::min(w, kMaxPictureWidth));
    }

    void picture(const Attrs& attrs)
    {
        if (m_counts.elements >= kOwnElements || m_counts.pictures >= kMaxPictures)
            return;
        const QString url = webUrlOf(attrs[Attr::Src]);
        if (url.isEmpty())
            return;
        const int node = element(Tag::Img);
        Node& img = m_nodes[size_t(node)];
        img.url = urlIndex(url);
        ++m_counts.pictures;
        bool percent = false;
        const int w = numberOf(attrs[Attr::Width], &percent);
        if (w > 0 && !percent)
            img.width = quint16(std::min(w, kMaxPictureWidth));
        const int h = numberOf(attrs[Attr::Height], &percent);
        if (h > 0 && !percent)
            img.height = quint16(std::min(h, kMaxPictureHeight));
        place(node);
    }

    void startTable(const Attrs& attrs)
    {
        closeParagraph();
        // A row already full goes on below before a table comes into it.
        makeRoomInRow();
        if (fostering())
            popTo(tableBelowTop()); // a table where a row should be ends the one open
        const int outer = outermostTable();
        if (m_tablesOpen >= kMaxNestedTables || m_counts.tables >= kMaxTables || int(m_open.size()) + 3 > kMaxDepth
            || m_counts.elements + 3 > kOwnElements || m_counts.cells >= kMaxCells || m_cellChars >= kMaxTableChars
            || (outer > 0 && m_open[size_t(outer)].tree >= kMaxCellsPerTable)) {
            ++m_open.back().flat[int(Tag::Table)];
            separate(true);
            return;
        }
        const int node = element(Tag::Table);
        Node& t = m_nodes[size_t(node)];
        readLook(t, attrs);
        readWidth(t, attrs[Attr::Width]);
        const auto small = [](QStringView raw, int most) {
            const int v = numberOf(raw);
            return qint8(v < 0 ? -1 : std::min(v, most));
        };
        t.border = small(attrs[Attr::Border], 8);
        t.spacing = small(attrs[Attr::Cellspacing], 16);
        t.padding = small(attrs[Attr::Cellpadding], 16);
        t.picture = pictureOf(attrs[Attr::Background]);
        place(node);
        push(Tag::Table, node);
        ++m_counts.tables;
    }

    // The open table a row or cell belongs to: its index, -1 where it
    // belongs to a table whose elements are not made.
    int openTable() const
    {
        for (int i = int(m_open.size()) - 1; i > 0; --i) {
            const Open& e = m_open[size_t(i)];
            if (e.flat[int(Tag::Table)] > 0)
                return -1;
            if (e.tag == Tag::Table)
                return i;
        }
        return -1;
    }

    // The rest of a table goes on as another like it.
    // Qt reads a list's items in time that grows with the square of their
    // number, and a list is read and laid out in one piece: a long list
    // goes on as another list of the same kind.
    void continueList(int at)
    {
        if (m_counts.elements >= kOwnElements)
            return;
        Open& e = m_open[size_t(at)];
        const int node = element(e.tag);
        Node& copy = m_nodes[size_t(node)];
        copy = m_nodes[size_t(e.element)];
        copy.parent = copy.first = copy.last = copy.next = copy.prev = -1;
        append(m_open[size_t(at) - 1].node, node);
        e.element = e.node = node;
        e.items = 1;
        e.listCost = 0;
    }

    bool continueTable(int at)
    {
        if (m_counts.tables >= kMaxTables || m_counts.elements + 3 > kOwnElements || m_counts.cells >= kMaxCells)
            return false;
        Open& e = m_open[size_t(at)];
        const int node = element(Tag::Table);
        Node& copy = m_nodes[size_t(node)];
        copy = m_nodes[size_t(e.element)];
        copy.parent = copy.first = copy.last = copy.next = copy.prev = -1;
        if (copy.picture >= 0 && m_counts.pictures < kMaxPictures)
            ++m_counts.pictures;
        else
            copy.picture = -1;
        append(m_open[size_t(at) - 1].node, node);
        e.element = e.node = node;
        e.table = {};
        e.tree = 0;
        ++m_counts.tables;
        return true;
    }

    // Past its budget, the rest of a table is its words, after it.
    void goFull(int at)
    {
        popTo(at + 1);
        Open& e = m_open[size_t(at)];
        e.table.full = true;
        const int div = element(Tag::Div);
        append(m_open[size_t(at) - 1].node, div);
        e.node = div;
    }

    int outermostTable() const
    {
        for (size_t i = 1; i < m_open.size(); ++i) {
            if (m_open[i].tag == Tag::Table)
                return int(i);
        }
        return -1;
    }

    // Whether the table at `at` may have a grid of `grid` cells: within its
    // own budget, the cells of the table outside all others (its own and
    // those of every table in it), and the document's.
    bool grows(int at, int grid) const
    {
        const int more = grid - m_open[size_t(at)].table.grid;
        return grid <= kMaxCellsPerTable && m_open[size_t(outermostTable())].tree + more <= kMaxCellsPerTable
            && m_counts.cells + more <= kMaxCells;
    }

    void grow(int at, int grid)
    {
        const int more = grid - m_open[size_t(at)].table.grid;
        m_open[size_t(at)].table.grid = grid;
        m_counts.cells += more;
        int& tree = m_open[size_t(outermostTable())].tree;
        tree += more;
        m_counts.largestTable = std::max(m_counts.largestTable, tree);
    }

    bool startRow(const Attrs& attrs)
    {
        const int at = openTable();
        if (at < 0) {
            separate(true);
            return false;
        }
        popTo(at + 1);
        TableState* t = &m_open[size_t(at)].table;
        if (t->full) {
            separate(true);
            return false;
        }
        int row = t->row + 1;
        const auto rowGrid = [&] { return gridOf(std::max(t->rows, row + 1), t->columns); };
        if (row >= kMaxRows || !grows(at, rowGrid())) {
            // Only a table outside any other goes on as another: one inside
            // is within the cells of the one around it.
            if (at != outermostTable() || !continueTable(at)) {
                goFull(at);
                separate(true);
                return false;
            }
            t = &m_open[size_t(at)].table;
            row = 0;
        }
        if (!grows(at, rowGrid()) || m_counts.elements >= kOwnElements) {
            goFull(at);
            separate(true);
            return false;
        }
        const int node = element(Tag::Tr);
        readLook(m_nodes[size_t(node)], attrs);
        append(m_open[size_t(at)].element, node);
        grow(at, rowGrid());
        t->rows = std::max(t->rows, row + 1);
        t->row = row;
        t->column = 0;
        t->lastCell = -1;
        t->rowCost = 0;
        for (int c = 0; c < kMaxColumns; ++c) {
            t->covered[size_t(c)] = t->below[size_t(c)] > 0;
            t->below[size_t(c)] = t->below[size_t(c)] > 0 ? t->below[size_t(c)] - 1 : 0;
        }
        push(Tag::Tr, node);
        return true;
    }

    void startCell(Tag tag, const Attrs& attrs)
    {
        int at = openTable();
        if (at < 0) {
            separate(false);
            return;
        }
        if (m_open.back().tag == Tag::Table || m_open[size_t(at) + 1].tag != Tag::Tr) {
            // A cell outside a row starts one.
            if (m_open[size_t(at)].table.full || !startRow({})) {
                popTo(at + 1);
                separate(false);
                return;
            }
        }
        popTo(at + 2);
        TableState& t = m_open[size_t(at)].table;
        const int rowNode = m_open[size_t(at) + 1].node;

        int column = t.column;
        while (column < kMaxColumns && t.covered[size_t(column)])
            ++column;
        const int askedColumns = std::clamp(numberOf(attrs[Attr::Colspan]), 1, kMaxSpan);
        const int askedRows = std::clamp(numberOf(attrs[Attr::Rowspan]), 1, kMaxSpan);
        int columns = std::min(askedColumns, kMaxColumns - column);
        for (int k = 1; k < columns; ++k) {
            if (t.covered[size_t(column + k)]) {
                columns = k;
                break;
            }
        }
        int rows = std::min(askedRows, kMaxRows - t.row);
        const auto gridWith
            = [&](int r, int c) { return gridOf(std::max(t.rows, t.row + r), std::max(t.columns, column + c)); };
        const auto fits = [&](int r, int c) { return grows(at, gridWith(r, c)); };
        if (column < kMaxColumns && !fits(rows, columns))
            rows = 1;
        while (column < kMaxColumns && columns > 1 && !fits(rows, columns))
            --columns;
        if (column >= kMaxColumns || !fits(rows, columns) || m_counts.elements >= kOwnElements) {
            // No room: its words go into the cell before it.
            if (t.lastCell >= 0) {
                m_open.push_back({});
                m_open.back().tag = tag;
                m_open.back().node = m_open.back().element = t.lastCell;
                separate(false);
            } else {
                goFull(at);
                separate(true);
            }
            return;
        }
        grow(at, gridWith(rows, columns));
        t.rows = std::max(t.rows, t.row + rows);
        t.columns = std::max(t.columns, column + columns);
        for (int k = 0; k < columns; ++k) {
            t.below[size_t(column + k)] = quint8(rows - 1);
            t.covered[size_t(column + k)] = true;
        }
        t.column = column + columns;

        const int node = element(tag);
        Node& cell = m_nodes[size_t(node)];
        cell.rowspan = quint8(rows);
        cell.colspan = quint8(columns);
        readLook(cell, attrs);
        readWidth(cell, attrs[Attr::Width]);
        if (attrs.has(Attr::Valign))
            cell.valign = valignOf(attrs[Attr::Valign]);
        cell.picture = pictureOf(attrs[Attr::Background]);
        append(rowNode, node);
        t.lastCell = node;
        push(tag, node);
    }

    // Writing

    static void escapeInto(QString& out, QStringView text)
    {
        qsizetype from = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            const char* with = c == '&' ? "&amp;"
                : c == '<'              ? "&lt;"
                : c == '>'              ? "&gt;"
                : c == '"'              ? "&quot;"
                                        : nullptr;
            if (!with)
                continue;
            out += text.mid(from, i - from);
            out += QLatin1StringView(with);
            from = i + 1;
        }
        out += text.mid(from);
    }

    static QString colorText(quint32 color) { return u"#%1"_s.arg(uint(color & 0xffffffu), 6, 16, QChar(u'0')); }

    static QLatin1StringView tagName(Tag tag)
    {
        switch (tag) {
        case Tag::P:
            return "p"_L1;
        case Tag::Div:
            return "div"_L1;
        case Tag::H1:
            return "h1"_L1;
        case Tag::H2:
            return "h2"_L1;
        case Tag::H3:
            return "h3"_L1;
        case Tag::H4:
            return "h4"_L1;
        case Tag::H5:
            return "h5"_L1;
        case Tag::H6:
            return "h6"_L1;
        case Tag::Pre:
            return "pre"_L1;
        case Tag::Quote:
            return "blockquote"_L1;
        case Tag::Ul:
            return "ul"_L1;
        case Tag::Ol:
            return "ol"_L1;
        case Tag::Li:
            return "li"_L1;
        case Tag::Br:
            return "br"_L1;
        case Tag::Hr:
            return "hr"_L1;
        case Tag::Img:
            return "img"_L1;
        case Tag::A:
            return "a"_L1;
        case Tag::B:
            return "b"_L1;
        case Tag::I:
            return "i"_L1;
        case Tag::U:
            return "u"_L1;
        case Tag::S:
            return "s"_L1;
        case Tag::Sub:
            return "sub"_L1;
        case Tag::Sup:
            return "sup"_L1;
        case Tag::Font:
            return "font"_L1;
        case Tag::Span:
            return "span"_L1;
        case Tag::Table:
            return "table"_L1;
        case Tag::Tr:
            return "tr"_L1;
        case Tag::Td:
            return "td"_L1;
        case Tag::Th:
            return "th"_L1;
        default:
            return "body"_L1;
        }
    }

    void writeAttribute(QString& out, QLatin1StringView name, QStringView value) const
    {
        out += u' ';
        out += name;
        out += "=\""_L1;
        escapeInto(out, value);
        out += u'"';
    }

    // `tablePicture`: the background picture of the table around, which
    // its cells without one of their own are given: Qt keeps where a
    // cell's background picture stands, not a table's, and a picture that
    // arrives later is set where it stands (setBackground()).
    // Where the markup is cut into parts that Qt reads one at a time.
    struct Cuts {
        QStringList* parts = nullptr;
        int partChars = 0;
        // Elements and runs of text in the part so far: Qt's reader holds a
        // node for each, and their time, more than the characters, is
        // what a part of many tiny elements costs.
        int* nodes = nullptr;

        // Whether the part is long enough for a cut, or for one inside a
        // container where that is `later`.
        bool due(const QString& out, bool later) const
        {
            const qsizetype chars = later ? qsizetype(partChars) * 5 / 4 : partChars;
            const int most = later ? kReadPartNodes * 5 / 4 : kReadPartNodes;
            return out.size() >= chars || *nodes >= most;
        }
    };

    // Whether the markup may be cut before `after`, a child that follows
    // another: each part then reads as the whole would, paragraphs and all.
    // Before a paragraph, heading, block, quote or list (not an empty one:
    // Qt makes nothing of it in the whole, a paragraph of its own at the
    // start of a part), or before a row that no cell above spans into;
    // where every element around may close and open again: those that only
    // colour, size or align, paragraphs (a long one holds blocks the model
    // put between its runs), quotes, lists (an item long past the model's
    // budget of a list goes on as an item of its own), and tables (a cell
    // goes on in a table of its own, the rows after it with it). `*inside`
    // tells whether a container is around (a cut there may change a margin,
    // a column or a mark, so it comes later).
    bool cutsBefore(int after, bool* inside) const
    {
        const Node& n = m_nodes[size_t(after)];
        // Nor after an empty block, which Qt keeps at the end of a part and
        // drops between paragraphs, nor after a table, which a block follows
        // with an empty paragraph between in the whole.
        int before = n.prev;
        const auto space = [this](const Node& text) {
            const QStringView words = QStringView(m_text).mid(text.textFrom, text.textLength);
            return std::all_of(words.cbegin(), words.cend(), [](QChar c) { return c.isSpace(); });
        };
        while (before >= 0 && m_nodes[size_t(before)].tag == Tag::Text && space(m_nodes[size_t(before)]))
            before = m_nodes[size_t(before)].prev;
        if (before < 0 || m_nodes[size_t(before)].tag == Tag::Table
            || (isBlock(m_nodes[size_t(before)].tag) && isBlank(before)))
            return false;
        switch (n.tag) {
        case Tag::P:
        case Tag::H1:
        case Tag::H2:
        case Tag::H3:
        case Tag::H4:
        case Tag::H5:
        case Tag::H6:
        case Tag::Quote:
        case Tag::Ul:
        case Tag::Ol:
            if (isBlank(after))
                return false;
            break;
        case Tag::Div:
            // An empty block the model put between two runs of a long
            // paragraph ends the first: the second starts a part well.
            if (isBlank(after) && (n.next < 0 || isBlock(m_nodes[size_t(n.next)].tag)))
                return false;
            break;
        case Tag::Tr:
            if (spannedInto(after))
                return false;
            break;
        default:
            return false;
        }
        *inside = false;
        for (int at = n.parent; at >= 0; at = m_nodes[size_t(at)].parent) {
            switch (m_nodes[size_t(at)].tag) {
            case Tag::P:
            case Tag::H1:
            case Tag::H2:
            case Tag::H3:
            case Tag::H4:
            case Tag::H5:
            case Tag::H6:
            case Tag::Pre:
            case Tag::Quote:
            case Tag::Ul:
            case Tag::Ol:
            case Tag::Li:
            case Tag::Table:
            case Tag::Tr:
            case Tag::Td:
            case Tag::Th:
                *inside = true;
                break;
            case Tag::Root:
            case Tag::Div:
            case Tag::A:
            case Tag::B:
            case Tag::I:
            case Tag::U:
            case Tag::S:
            case Tag::Sub:
            case Tag::Sup:
            case Tag::Font:
            case Tag::Span:
                break;
            default:
                return false;
            }
        }
        return true;
    }

    // Whether a cell of a row before `row` spans into it.
    bool spannedInto(int row) const
    {
        int above = m_nodes[size_t(row)].prev;
        for (int distance = 1; above >= 0 && distance < kMaxSpan; ++distance) {
            for (int c = m_nodes[size_t(above)].first; c >= 0; c = m_nodes[size_t(c)].next) {
                if (m_nodes[size_t(c)].rowspan > distance)
                    return true;
            }
            above = m_nodes[size_t(above)].prev;
        }
        return false;
    }

    // Ends the part at the element `index` and its ancestors, and starts
    // the next one with them open again: a cell as one of its own, in a
    // table like its own, with the background picture it had.
    void cut(QString& out, int index, const Cuts& cuts) const
    {
        std::vector<int> open;
        for (int at = index; at >= 0; at = m_nodes[size_t(at)].parent)
            open.push_back(at);
        for (const int at : open)
            writeEnd(out, at);
        cuts.parts->append(std::move(out));
        out = QString();
        *cuts.nodes = 0;
        out.reserve(qsizetype(cuts.partChars) * 5 / 4);
        int tablePicture = -1;
        for (auto at = open.rbegin(); at != open.rend(); ++at) {
            const Node& n = m_nodes[size_t(*at)];
            if (n.tag == Tag::Table)
                tablePicture = n.picture;
            writeStart(out, *at, tablePicture, true);
        }
    }

    void writeNode(QString& out, int index, int tablePicture, const Cuts& cuts) const
    {
        const Node& n = m_nodes[size_t(index)];
        if (cuts.nodes)
            ++*cuts.nodes;
        if (n.tag == Tag::Text) {
            escapeInto(out, QStringView(m_text).mid(n.textFrom, n.textLength));
            return;
        }
        writeStart(out, index, tablePicture);
        if (n.tag == Tag::Br || n.tag == Tag::Hr || n.tag == Tag::Img)
            return;
        for (int c = n.first; c >= 0; c = m_nodes[size_t(c)].next) {
            writeNode(out, c, n.tag == Tag::Table ? n.picture : tablePicture, cuts);
            const int next = m_nodes[size_t(c)].next;
            bool inside = false;
            if (cuts.parts && next >= 0 && cuts.due(out, false) && cutsBefore(next, &inside)
                && (!inside || cuts.due(out, true)))
                cut(out, index, cuts);
        }
        writeEnd(out, index);
    }

    void writeEnd(QString& out, int index) const
    {
        const Node& n = m_nodes[size_t(index)];
        if (n.tag == Tag::A && n.url < 0)
            return;
        out += "</"_L1;
        out += tagName(n.tag);
        out += u'>';
        if (n.tag == Tag::Root)
            out += "</html>"_L1;
    }

    // `again`: an element opened again after a cut, a cell then spanning
    // no rows.
    void writeStart(QString& out, int index, int tablePicture, bool again = false) const
    {
        const Node& n = m_nodes[size_t(index)];
        const bool root = n.tag == Tag::Root;
        const bool cellLike = n.tag == Tag::Table || n.tag == Tag::Tr || n.tag == Tag::Td || n.tag == Tag::Th || root;
        // A link without a web address is its words.
        const bool bare = n.tag == Tag::A && n.url < 0;
        if (root)
            out += "<html>"_L1;
        if (!bare) {
            out += u'<';
            out += tagName(n.tag);
            static constexpr std::array<QStringView, 5> kAligns { u"", u"left", u"center", u"right", u"justify" };
            static constexpr std::array<QStringView, 4> kVAligns { u"", u"top", u"middle", u"bottom" };
            if (n.align != NoAlign)
                writeAttribute(out, "align"_L1, kAligns[n.align]);
            if (n.valign != NoVAlign)
                writeAttribute(out, "valign"_L1, kVAligns[n.valign]);
            if (n.url >= 0)
                writeAttribute(out, n.tag == Tag::A ? "href"_L1 : "src"_L1, m_urls[size_t(n.url)]);
            if (n.width > 0)
                writeAttribute(
                    out, "width"_L1, QString(QString::number(n.width) + (n.widthPercent ? u"%"_s : QString())));
            if (n.height > 0)
                writeAttribute(out, "height"_L1, QString::number(n.height));
            if (n.rowspan > 1 && !again)
                writeAttribute(out, "rowspan"_L1, QString::number(n.rowspan));
            if (n.colspan > 1)
                writeAttribute(out, "colspan"_L1, QString::number(n.colspan));
            if (n.border >= 0)
                writeAttribute(out, "border"_L1, QString::number(n.border));
            if (n.spacing >= 0)
                writeAttribute(out, "cellspacing"_L1, QString::number(n.spacing));
            if (n.padding >= 0)
                writeAttribute(out, "cellpadding"_L1, QString::number(n.padding));
            const bool cell = n.tag == Tag::Td || n.tag == Tag::Th;
            const int picture = n.tag == Tag::Table ? -1 : cell && n.picture < 0 ? tablePicture : n.picture;
            if (picture >= 0)
                writeAttribute(out, "background"_L1, m_urls[size_t(picture)]);
            if (n.background && cellLike)
                writeAttribute(out, "bgcolor"_L1, colorText(n.background));
            if (n.tag == Tag::Font && n.color)
                writeAttribute(out, "color"_L1, colorText(n.color));
            if (n.fontSize > 0)
                writeAttribute(out, "size"_L1, QString::number(n.fontSize));
            QString style;
            if (n.color && n.tag != Tag::Font)
                style += u"color:"_s + colorText(n.color) + u';';
            if (n.background && !cellLike)
                style += u"background-color:"_s + colorText(n.background) + u';';
            if (n.fontPixels > 0)
                style += u"font-size:%1px;"_s.arg(n.fontPixels);
            if (n.look & Bold)
                style += u"font-weight:bold;"_s;
            if (n.look & Italic)
                style += u"font-style:italic;"_s;
            if (n.look & Underline)
                style += u"text-decoration:underline;"_s;
            if (n.tag == Tag::Pre)
                style += u"white-space:pre-wrap;"_s;
            if (!style.isEmpty())
                writeAttribute(out, "style"_L1, style);
            out += u'>';
        }
    }

    const offthread::Cancel* m_cancel;
    std::vector<Node> m_nodes;
    std::vector<Open> m_open;
    std::vector<QString> m_urls;
    QString m_text;
    QString m_scratch;
    Counts m_counts;
    int m_indents = 0;
    int m_tablesOpen = 0;
    bool m_bodySeen = false;
    int m_marks = 0; // combining marks on the last letter so far
    int m_cellChars = 0; // in the cells of all tables
};

// Whether any tag names an element the model knows.
class AnyKnownTag {
public:
    bool found = false;

    bool cancelled() const { return found; }
    void text(QStringView) { }
    void startTag(const Known* known, const Attrs&, bool) { note(known); }
    void endTag(const Known* known) { note(known); }

private:
    void note(const Known* known) { found = found || (known && known->role != Role::Transparent); }
};

} // namespace

bool isMarkup(QStringView content)
{
    AnyKnownTag sink;
    tokenize(content, sink);
    return sink.found;
}

Written rewrite(QStringView html, const offthread::Cancel* cancel, int partChars)
{
    Builder builder(cancel);
    tokenize(html, builder);
    if (builder.cancelled()) {
        Written w;
        w.cancelled = true;
        return w;
    }
    Written w = builder.write(partChars);
    w.cancelled = builder.cancelled();
    return w;
}

} // namespace markup

// Markup that nests past what Qt's rich-text engine can take, in each shape
// it comes in, and markup that costs Qt in other ways (spans, cells, tables,
// entities, style rules): the cases of the markup bound's tests here, under
// Wine and in the announcement viewer. Each is shown as formatted text
// within the budgets, its words there.
#pragma once

#include <QList>
#include <QString>

namespace hostile {

struct Markup {
    const char* name;
    QString html;
    // Shown as formatted text; else as its words.
    bool rich;
    // A word the reader sees either way.
    QString word;
};

inline QString repeated(const QString& unit, int times)
{
    QString out;
    out.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

inline QString nested(const QString& open, const QString& close, int depth, const QString& inside = QStringLiteral("x"))
{
    return repeated(open, depth) + inside + repeated(close, depth);
}

inline QList<Markup> cases()
{
    using namespace Qt::StringLiterals;
    return {
        { "announcement", uR"(<p>亲爱的冒险者：</p><p>服务器将于<b>本周四 06:00-09:00</b>维护。</p>
<table border="1"><tr><th>时间</th><th>内容</th></tr><tr><td>周四</td><td><ul><li>修复</li><li>优化</li></ul></td></tr></table>
<p><img src="https://127.0.0.1:9/banner.png"> 详见<a href="https://127.0.0.1:9/news">官网</a>。</p>)"_s,
            true, u"冒险者"_s },
        { "tables 3000 deep (45 KB)", repeated(u"<table><tr><td>"_s, 3000) + u"深处"_s, true, u"深处"_s },
        { "tables at the bound", nested(u"<table><tr><td>"_s, u"</td></tr></table>"_s, 6, u"深处"_s), true, u"深处"_s },
        { "tables one past it", nested(u"<table><tr><td>"_s, u"</td></tr></table>"_s, 7, u"深处"_s), true, u"深处"_s },
        { "lists 3000 deep", nested(u"<ul><li>"_s, u"</li></ul>"_s, 3000, u"深处"_s), true, u"深处"_s },
        { "divs 3000 deep", nested(u"<div>"_s, u"</div>"_s, 3000, u"深处"_s), true, u"深处"_s },
        { "quotes 3000 deep", nested(u"<blockquote>"_s, u"</blockquote>"_s, 3000, u"深处"_s), true, u"深处"_s },
        { "mixed 1000 deep",
            nested(u"<table><tr><td><ol><li><div><font color=red>"_s, u"</font></div></li></ol></td></tr></table>"_s,
                1000, u"深处"_s),
            true, u"深处"_s },
        { "unclosed divs", repeated(u"<div>"_s, 500) + u"深处"_s, true, u"深处"_s },
        { "unclosed fonts", repeated(u"<font color=\"#e8c46a\">"_s, 200) + u"深处"_s, true, u"深处"_s },
        { "elements at the bound", nested(u"<span>"_s, u"</span>"_s, 100, u"深处"_s), true, u"深处"_s },
        { "elements one past it", nested(u"<span>"_s, u"</span>"_s, 101, u"深处"_s), true, u"深处"_s },
        // Qt adds a table and a row around a cell outside any row, and a
        // table around a row outside any table.
        { "stray cells and rows", repeated(u"<td><tr></tr></td>"_s, 3000) + u"深处"_s, true, u"深处"_s },
        // The markup nests two deep; Qt puts each table after one that
        // stands outside its cells inside that one.
        { "tables outside cells", u"<td/></tr>"_s + repeated(u"<td/></table>"_s, 50) + u"深处"_s, true, u"深处"_s },
        // Closing an empty element again opens what was open around it: the
        // markup closes each bold as it opens it, Qt keeps all of them open.
        { "empty elements closed again", repeated(u"<b><br></b></br>"_s, 150) + u"深处"_s, true, u"深处"_s },
        { "tags in quotes and comments",
            u"<p title=\"%1\">深处</p><!-- %1 -->"_s.arg(repeated(u"<table><tr><td>"_s, 500)), true, u"深处"_s },
        { "a tag name spelt with entities", repeated(u"<t&#97;ble><tr><td>"_s, 500) + u"深处"_s, true, u"深处"_s },
        { "what Qt reads after its start mark",
            u"<p title=\"<!--StartFragment-->%1\">"_s.arg(repeated(u"<table><tr><td>"_s, 500)) + u"深处"_s, true,
            u"深处"_s },
        { "many tables side by side", repeated(u"<table><tr><td>深处</td><td>格</td></tr></table>"_s, 300), true,
            u"深处"_s },
    };
}

// Three wide and `depth` deep: 364 tables for six.
inline QString tableTree(int depth)
{
    using namespace Qt::StringLiterals;
    if (depth == 0)
        return u"叶"_s;
    const QString cell = u"<td>"_s + tableTree(depth - 1) + u"</td>"_s;
    return u"<table border=1><tr>"_s + cell + cell + cell + u"</tr></table>"_s;
}

// What costs Qt's engine other than nesting, each at the size that froze
// the launcher, and the site's largest announcement.
inline QList<Markup> costly()
{
    using namespace Qt::StringLiterals;
    QString fiveAround = repeated(u"<table><tr><td>"_s, 5) + u"<table>"_s;
    for (int r = 0; r < 500; ++r)
        fiveAround += u"<tr>"_s + repeated(u"<td>格</td>"_s, 20) + u"</tr>"_s;
    fiveAround += u"</table>深处"_s + repeated(u"</td></tr></table>"_s, 5);
    QString rules = u"<style>"_s;
    QString paragraphs;
    for (int i = 0; i < 60000; ++i) {
        rules += u".c%1{}"_s.arg(i);
        paragraphs += u"<p class=c%1>x</p>"_s.arg(i);
    }
    QString backgrounds = u"<table>"_s;
    for (int i = 0; i < 500; ++i)
        backgrounds += u"<tr><td background=\"https://127.0.0.%1:9/bg%2.png\">格</td></tr>"_s.arg(i % 5 + 1).arg(i);
    backgrounds += u"</table>深处"_s;
    // The site's largest: paragraphs of Chinese with a few marks up to its
    // reply's cap, thirty pictures among them.
    const QString paragraph
        = u"<p>亲爱的冒险者：为了提供更稳定的游戏环境，服务器将于<b>本周四 06:00-09:00</b>"
          "进行例行维护，期间无法登录游戏。维护内容包括修复若干已知问题、优化副本掉落与战场匹配。</p>\n"_s;
    QString largest;
    const int count = 4 * 1024 * 1024 / int(paragraph.toUtf8().size());
    for (int i = 0; i < count; ++i) {
        largest += paragraph;
        if (i % (count / 30) == count / 60)
            largest += u"<p><img src=\"https://127.0.0.1:9/largest-%1.png\"></p>\n"_s.arg(i);
    }
    largest += u"深处"_s;
    return {
        { "a span of 65535 rows by 20480 columns, 700 rows",
            u"<table><tr><td rowspan=65535 colspan=20480>x</td></tr>"_s + repeated(u"<tr>"_s, 700) + u"</table>深处"_s,
            true, u"深处"_s },
        { "five tables around one of 500 by 20", fiveAround, true, u"深处"_s },
        { "a tree of 364 tables", tableTree(6) + u"深处"_s, true, u"深处"_s },
        { "a row of 20000 cells", u"<table><tr>"_s + repeated(u"<td>x</td>"_s, 20000) + u"</tr></table>深处"_s, true,
            u"深处"_s },
        { "100000 rows", u"<table>"_s + repeated(u"<tr><td>第一行的格子</td></tr>"_s, 100000) + u"</table>深处"_s, true,
            u"深处"_s },
        { "1 MiB of & without ;", u"<p>深处</p>"_s + repeated(u"&"_s, 1024 * 1024), true, u"深处"_s },
        { "60000 style rules and 60000 paragraphs", rules + u"</style>深处"_s + paragraphs, true, u"深处"_s },
        { "500 backgrounds", backgrounds, true, u"深处"_s },
        { "60000 line breaks in one paragraph", u"<p>"_s + repeated(u"格<br>"_s, 60000) + u"深处</p>"_s, true,
            u"深处"_s },
        { "a list of 30000 items", u"<ul>"_s + repeated(u"<li>项</li>"_s, 30000) + u"</ul>深处"_s, true, u"深处"_s },
        { "20000 runs of bold in one paragraph", u"<p>"_s + repeated(u"<b>格</b>x"_s, 20000) + u"深处</p>"_s, true,
            u"深处"_s },
        { "tags in comments and CDATA",
            u"<!-- %1 --><![CDATA[%1]]><p title='%1'>深处</p>"_s.arg(repeated(u"<table><tr><td>"_s, 3000)), true,
            u"深处"_s },
        { "the site's largest announcement", largest, true, u"深处"_s },
    };
}

// Text that Qt would read and lay out in one piece wherever the model let
// it stand together, about `chars` characters of it: in one cell, in one
// row of four cells, in a quote, in lines of divs or of line breaks, in rows,
// in lists at the budgets, in thousands of tiny paragraphs, in letters that
// carry thousands of combining marks. Each ends with the word "深处".
inline QList<Markup> heavyInOnePlace(int chars)
{
    using namespace Qt::StringLiterals;
    const QString words = u"The server restarts at six for maintenance. "_s;
    const auto text = [&](int n) { return repeated(words, n / int(words.size()) + 1); };
    const QString chinese = u"亲爱的冒险者：服务器将于本周四进行例行维护，期间无法登录游戏。"_s;
    QString fourCells = u"<table border=1><tr>"_s;
    for (int i = 0; i < 4; ++i)
        fourCells += u"<td>"_s + text(chars / 4) + u"</td>"_s;
    fourCells += u"</tr></table>深处"_s;
    QString items = u"<ul>"_s;
    for (int i = 0; items.size() < chars; ++i)
        items += u"<li>项目%1<ol>"_s.arg(i) + repeated(u"<li>子项</li>"_s, 200) + u"</ol></li>"_s;
    items += u"</ul>深处"_s;
    QString marks;
    const QString acute = repeated(QString(QChar(0x301)), 2000);
    while (marks.size() < chars)
        marks += u"a"_s + acute + u" "_s;
    return {
        { "text in one cell", u"<table bgcolor=#eeeeff><tr><td>"_s + text(chars) + u"</td></tr></table>深处"_s, true,
            u"深处"_s },
        { "one row of four cells", fourCells, true, u"深处"_s },
        { "Chinese in one cell",
            u"<table><tr><td>"_s + repeated(chinese, chars / int(chinese.size()) + 1) + u"</td></tr></table>深处"_s,
            true, u"深处"_s },
        { "paragraphs in one cell",
            u"<table><tr><td>"_s + repeated(u"<p>"_s + words + u"</p>"_s, chars / int(words.size() + 7) + 1)
                + u"</td></tr></table>深处"_s,
            true, u"深处"_s },
        { "line breaks in one paragraph",
            u"<p>"_s + repeated(words + u"<br>"_s, chars / int(words.size() + 4) + 1) + u"深处</p>"_s, true,
            u"深处"_s },
        { "rows", u"<table>"_s + repeated(u"<tr><td>第一行的格子</td></tr>"_s, chars / 26 + 1) + u"</table>深处"_s,
            true, u"深处"_s },
        { "lists at the budgets", items, true, u"深处"_s },
        { "text in one quote", u"<blockquote>"_s + text(chars) + u"</blockquote>深处"_s, true, u"深处"_s },
        { "lines of divs", repeated(u"<div>"_s + words + u"</div>"_s, chars / int(words.size() + 11) + 1) + u"深处"_s,
            true, u"深处"_s },
        { "tiny paragraphs", repeated(u"<p>x</p>"_s, chars / 8 + 1) + u"深处"_s, true, u"深处"_s },
        { "letters of 2000 marks", marks + u"深处"_s, true, u"深处"_s },
    };
}

} // namespace hostile

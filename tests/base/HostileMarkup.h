// Markup that nests past what Qt's rich-text engine can take, in each shape
// it comes in, and markup just within the bounds: the cases of the markup
// bound's tests here, under Wine and in the announcement viewer.
#pragma once

#include <QList>
#include <QString>

namespace hostile {

struct Markup {
    const char* name;
    QString html;
    // Shown as markup; else as its words.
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
        { "tables 3000 deep (45 KB)", repeated(u"<table><tr><td>"_s, 3000) + u"深处"_s, false, u"深处"_s },
        { "tables at the bound", nested(u"<table><tr><td>"_s, u"</td></tr></table>"_s, 6, u"深处"_s), true, u"深处"_s },
        { "tables one past it", nested(u"<table><tr><td>"_s, u"</td></tr></table>"_s, 7, u"深处"_s), false, u"深处"_s },
        { "lists 3000 deep", nested(u"<ul><li>"_s, u"</li></ul>"_s, 3000, u"深处"_s), false, u"深处"_s },
        { "divs 3000 deep", nested(u"<div>"_s, u"</div>"_s, 3000, u"深处"_s), false, u"深处"_s },
        { "quotes 3000 deep", nested(u"<blockquote>"_s, u"</blockquote>"_s, 3000, u"深处"_s), false, u"深处"_s },
        { "mixed 1000 deep",
            nested(u"<table><tr><td><ol><li><div><font color=red>"_s, u"</font></div></li></ol></td></tr></table>"_s,
                1000, u"深处"_s),
            false, u"深处"_s },
        { "unclosed divs", repeated(u"<div>"_s, 500) + u"深处"_s, false, u"深处"_s },
        { "unclosed fonts", repeated(u"<font color=\"#e8c46a\">"_s, 200) + u"深处"_s, false, u"深处"_s },
        { "elements at the bound", nested(u"<span>"_s, u"</span>"_s, 100, u"深处"_s), true, u"深处"_s },
        { "elements one past it", nested(u"<span>"_s, u"</span>"_s, 101, u"深处"_s), false, u"深处"_s },
        // Qt adds a table and a row around a cell outside any row, and a
        // table around a row outside any table.
        { "stray cells and rows", repeated(u"<td><tr></tr></td>"_s, 3000) + u"深处"_s, false, u"深处"_s },
        // The markup nests two deep; Qt puts each table after one that
        // stands outside its cells inside that one.
        { "tables outside cells", u"<td/></tr>"_s + repeated(u"<td/></table>"_s, 50) + u"深处"_s, false, u"深处"_s },
        // Closing an empty element again opens what was open around it: the
        // markup closes each bold as it opens it, Qt keeps all of them open.
        { "empty elements closed again", repeated(u"<b><br></b></br>"_s, 150) + u"深处"_s, false, u"深处"_s },
        { "tags in quotes and comments",
            u"<p title=\"%1\">深处</p><!-- %1 -->"_s.arg(repeated(u"<table><tr><td>"_s, 500)), true, u"深处"_s },
        { "a tag name spelt with entities", repeated(u"<t&#97;ble><tr><td>"_s, 500) + u"深处"_s, false, u"深处"_s },
        { "what Qt reads after its start mark",
            u"<p title=\"<!--StartFragment-->%1\">"_s.arg(repeated(u"<table><tr><td>"_s, 500)) + u"深处"_s, false,
            u"深处"_s },
        { "many tables side by side", repeated(u"<table><tr><td>深处</td><td>格</td></tr></table>"_s, 300), true,
            u"深处"_s },
    };
}

} // namespace hostile

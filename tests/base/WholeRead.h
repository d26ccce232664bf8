// A piece of outside markup read whole, at once, on the caller's thread:
// what the tests hold a viewer's document, read in parts, against.
#pragma once

#include "base/MarkupBound.h"
#include "base/SealedDocument.h"

#include <memory>

namespace wholeread {

inline markup::Read read(const QString& html, const markup::Pictures& known = {})
{
    auto document = std::make_unique<markup::SealedDocument>(known);
    document->setHtml(markup::rewrite(html).html);
    markup::Read whole;
    whole.rich = true;
    whole.pictures = document->asked;
    whole.document = std::move(document);
    return whole;
}

} // namespace wholeread

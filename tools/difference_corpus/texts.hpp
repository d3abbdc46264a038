#pragma once
// Made-up text for the corpus's pages: the marks a proofreader checks
// (accents, commas, full stops, hyphens, dashes, digits) at a realistic rate.

#include <string>

#include "difference_corpus/random.hpp"

namespace ornivo::corpus {

std::string latin_paragraph(Random& rng);
std::string latin_heading(Random& rng);
std::string cjk_paragraph(Random& rng);
std::string cjk_heading(Random& rng);
// A table cell: a label for the first column, else a number.
std::string table_cell(Random& rng, int column);
std::string table_header(Random& rng, int column);

}  // namespace ornivo::corpus

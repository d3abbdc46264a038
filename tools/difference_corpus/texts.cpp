/*
 * Makes up the random wording of the corpus's text and table pages: headings, paragraphs, column
 * headers and cells. A paragraph joins sentences, and a sentence draws each piece from a word list
 * or a number by weighted chance, then punctuates it. All the chance comes from the caller's
 * Random, so adding or dropping a draw, or resizing a list, changes the text that follows in that
 * stream. The lists and weights also supply the characters that the edits in pages.cpp look for; a
 * page without one of them makes make_page throw.
 */
#include "difference_corpus/texts.hpp"

#include <string>
#include <vector>

namespace ornivo::corpus {
namespace {

// The letter-changed edit needs b, d, p or q inside a word with a letter before it, as in
// "problem" or "double". Picks are uniform, so a word listed twice would come up twice as often.
const std::vector<std::string> kWords = {
    "the",     "of",        "and",     "a",       "to",       "in",       "is",       "was",
    "for",     "that",      "with",    "on",      "as",       "by",       "at",       "from",
    "this",    "which",     "an",      "be",      "or",       "are",      "not",      "it",
    "his",     "her",       "their",   "but",     "have",     "had",      "were",     "been",
    "one",     "all",       "would",   "there",   "what",     "so",       "up",       "out",
    "if",      "about",     "who",     "when",    "make",     "can",      "like",     "time",
    "no",      "just",      "him",     "know",    "take",     "people",   "into",     "year",
    "good",    "some",      "could",   "them",    "see",      "other",    "than",     "then",
    "now",     "only",      "come",    "its",     "over",     "think",    "also",     "back",
    "after",   "use",       "two",     "how",     "our",      "work",     "first",    "well",
    "way",     "even",      "new",     "because", "any",      "these",    "give",     "day",
    "most",    "printer",   "proof",   "page",    "column",   "margin",   "letter",   "paper",
    "press",   "edition",   "chapter", "reader",  "author",   "typeface", "ink",      "plate",
    "binding", "spine",     "index",   "caption", "figure",   "number",   "question", "answer",
    "market",  "garden",    "window",  "harbour", "mountain", "river",    "station",  "morning",
    "evening", "bridge",    "kitchen", "library", "museum",   "village",  "journey",  "painting",
    "pencil",  "pound",     "double",  "bundle",  "quiet",    "public",   "problem",  "bold",
    "pupil",   "printer's", "doubled", "opened",  "bound",    "under",    "behind",   "beyond",
    "drawn",   "sound",     "round",   "ground",  "depend",   "bread",    "upon",     "quote"};

// Loan words and names: the accents a proofreader has to see.
const std::vector<std::string> kAccented = {
    "café",  "naïve",  "résumé",  "déjà",   "façade", "fiancée", "rôle",    "élite",
    "crème", "entrée", "protégé", "soirée", "cliché", "décor",   "naïveté", "Noël",
    "Zoë",   "Chloé",  "Renée",   "señor",  "über",   "Genève",  "Québec",  "brûlée",
    "crêpe", "pâté",   "hôtel",   "garçon", "cafés",  "résumés", "Zürich",  "à"};

// The hyphen-to-dash edit finds its hyphens in these words, since numbers are joined with an en
// dash instead.
const std::vector<std::string> kCompounds = {
    "well-known", "long-term", "full-time", "mid-century", "self-made",  "up-to-date",
    "one-third",  "re-edit",   "hand-set",  "print-ready", "two-colour", "old-style",
    "x-height",   "half-tone", "follow-up", "day-to-day"};

// Two of the four equally likely forms contain an en dash with no spaces, which gives the
// dash-to-hyphen edit places inside ranges.
std::string number(Random& rng) {
  switch (rng.integer(0, 3)) {
    case 0:
      return std::to_string(rng.integer(1890, 2024));
    case 1:
      return std::to_string(rng.integer(2, 999));
    // The second number is the first plus at least 1, so a range always rises: 480 can run to 520
    // at most.
    case 2: {  // a range, set with an en dash
      const int from = rng.integer(3, 480);
      return std::to_string(from) + "\u2013" + std::to_string(from + rng.integer(1, 40));
    }
    // A range of years ends by 2010 + 14 = 2024, the same last year as the single years above.
    default: {
      const int from = rng.integer(1890, 2010);
      return std::to_string(from) + "\u2013" + std::to_string(from + rng.integer(1, 14));
    }
  }
}

// Works on one byte and only on a to z. A word such as "élite" starts with a multi-byte UTF-8
// character and stays as it is, as do numbers.
std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
  return word;
}

std::string latin_sentence(Random& rng) {
  std::string out;
  const int count = rng.integer(6, 16);
  for (int i = 0; i < count; ++i) {
    const double r = rng.uniform(0, 1);
    // The limits are cumulative: 10% accented words, 6% compounds, 5% numbers and 79% common
    // words. A draw of 0.18 gives a number.
    std::string word = r < 0.10   ? rng.pick(kAccented)
                       : r < 0.16 ? rng.pick(kCompounds)
                       : r < 0.21 ? number(rng)
                                  : rng.pick(kWords);
    if (i == 0) word = capitalised(word);
    if (!out.empty()) out += ' ';
    out += word;
    // No mark follows the first word or the last, which gets the closing mark instead.
    if (i + 1 < count && i > 0) {
      const double p = rng.uniform(0, 1);
      if (p < 0.12) {
        out += ',';
      } else if (p < 0.15) {
        // Only the space before the dash is added here; the next word brings the one after it.
        out += " \u2013";  // a dash between clauses
      } else if (p < 0.17) {
        out += ';';
      }
    }
  }
  const double end = rng.uniform(0, 1);
  out += end < 0.9 ? "." : end < 0.95 ? "?" : ":";
  return out;
}

// Each word holds one of the characters 己已巳未末土士 that the cjk-stroke edits swap. kCjkWords has none
// of them, so dropping a character's words here would leave its edit without a place.
const std::vector<std::string> kCjkMarked = {
    "自己", "知己", "克己", "已经", "早已", "而已", "巳时", "辰巳", "未来", "尚未", "未必",
    "周末", "末尾", "本末", "土地", "国土", "泥土", "士兵", "博士", "护士", "绅士"};

const std::vector<std::string> kCjkWords = {
    "我们", "研究", "发展", "城市", "人民", "文化", "时间", "问题", "工作",   "学习",   "方法",
    "设计", "印刷", "校对", "页面", "文字", "图片", "颜色", "纸张", "数字",   "出版",   "编辑",
    "作者", "读者", "书籍", "历史", "社会", "经济", "教育", "技术", "语言",   "生活",   "世界",
    "国家", "地方", "天气", "河流", "山区", "朋友", "老师", "学生", "图书馆", "博物馆", "车站",
    "早晨", "晚上", "今天", "明天", "的",   "了",   "在",   "是",   "和",     "有",     "也",
    "都",   "就",   "要",   "会",   "对",   "把",   "从",   "向",   "到",     "为",     "中",
    "上",   "下",   "里",   "这个", "那些", "一些", "每天", "许多", "重要",   "认真",   "仔细",
    "清楚", "简单", "新的", "样张", "版面", "排版", "字号", "标点", "笔画",   "墨色",   "装订"};

std::string cjk_sentence(Random& rng) {
  std::string out;
  const int count = rng.integer(6, 14);
  for (int i = 0; i < count; ++i) {
    const double r = rng.uniform(0, 1);
    // About 22% marked words, 3% years and 75% ordinary words, run together without spaces.
    if (r < 0.22) {
      out += rng.pick(kCjkMarked);
    } else if (r < 0.25) {
      out += std::to_string(rng.integer(1990, 2024)) + "年";
    } else {
      out += rng.pick(kCjkWords);
    }
    if (i + 1 < count && i > 0) {
      const double p = rng.uniform(0, 1);
      if (p < 0.12) {
        out += "，";
      } else if (p < 0.15) {
        out += "、";
      }
    }
  }
  out += rng.chance(0.9) ? "。" : "？";
  return out;
}

}  // namespace

std::string latin_paragraph(Random& rng) {
  std::string out;
  const int sentences = rng.integer(2, 5);
  for (int i = 0; i < sentences; ++i) {
    if (i) out += ' ';
    out += latin_sentence(rng);
  }
  return out;
}

// Draws on kWords alone and adds no punctuation, so the edits to commas, full stops, hyphens and
// accents land in the body text.
std::string latin_heading(Random& rng) {
  std::string out;
  const int count = rng.integer(3, 6);
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += capitalised(rng.pick(kWords));
  }
  return out;
}

std::string cjk_paragraph(Random& rng) {
  // Two ideographic spaces indent the first line, as is usual in Chinese setting.
  std::string out = "\u3000\u3000";
  const int sentences = rng.integer(2, 5);
  for (int i = 0; i < sentences; ++i) out += cjk_sentence(rng);
  return out;
}

std::string cjk_heading(Random& rng) {
  std::string out;
  const int count = rng.integer(3, 5);
  for (int i = 0; i < count; ++i) out += rng.pick(kCjkWords);
  return out;
}

std::string table_header(Random& rng, int column) {
  static const std::vector<std::string> kLabels = {"Year",  "Copies", "Pages", "Weight", "Price",
                                                   "Share", "Stock",  "Run",   "Code",   "Sheets"};
  // The first column returns without a draw. Other columns draw independently, so a label can
  // repeat within one table.
  if (column == 0) return "Item";
  return rng.pick(kLabels);
}

std::string table_cell(Random& rng, int column) {
  static const std::vector<std::string> kItems = {
      "Offset", "Bond",   "Coated", "Uncoated", "Recycled", "Matte",  "Gloss",
      "Kraft",  "Vellum", "Laid",   "Wove",     "Board",    "Tissue", "Newsprint"};
  if (column == 0) return rng.pick(kItems) + " " + std::to_string(rng.integer(1, 12));
  switch (rng.integer(0, 3)) {
    case 0:
      // A space separates the thousands, as in "12 345". The second group starts at 100, so it has
      // three digits without zero padding.
      return std::to_string(rng.integer(1, 99)) + " " + std::to_string(rng.integer(100, 999));
    case 1:
      // Starting the decimals at 10 keeps them at two digits: 7 and 45 give "7.45".
      return std::to_string(rng.integer(0, 99)) + "." + std::to_string(rng.integer(10, 99));
    case 2:
      return std::to_string(rng.integer(1, 99)) + "." + std::to_string(rng.integer(0, 9)) + "%";
    default:
      return std::to_string(rng.integer(10, 9999));
  }
}

}  // namespace ornivo::corpus

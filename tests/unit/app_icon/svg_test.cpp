/*
 * Follows an agent's free text to accepted artwork in two stages. Extraction finds the one SVG
 * document, cuts off the prose around it and drops comments and filters; validation then parses
 * the result, checks elements, attributes and limits, and returns a tree whose nodes point back
 * into the source. first_failure runs both in that order and gives the first error sentence, while
 * direct calls to validate_artwork reach rules that extraction would hide. Limits are tried at the
 * largest accepted count and past it, and sentences are compared in full except where the XML
 * parser adds its own detail.
 */
#include "app_icon/svg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/artwork.hpp"

namespace vantorel {
namespace {

using testing::kRootOpen;

std::string artwork(const std::string& body, const std::string& root_open = kRootOpen) {
    return root_open + body + "</svg>";
}

// An accepted body for tests that vary the root or the text around it, so a failure there comes
// from what was varied. Its gradient is used through url(#g), which keeps a local reference among
// the accepted forms.
const std::string kBody =
    R"~(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#123456"/>)~"
    R"~(<stop offset="1" stop-color="#abcdef"/></linearGradient></defs>)~"
    R"~(<rect x="64" y="64" width="896" height="896" rx="200" fill="url(#g)"/>)~"
    R"~(<circle cx="512" cy="512" r="240" fill="#ffffff" fill-opacity="0.9"/>)~";

// Extraction and validation as the job runs them; empty when the artwork is accepted.
std::string first_failure(const std::string& output) {
    auto extracted = extract_artwork_document(output);
    if (!extracted) return extracted.error().message;
    auto valid = validate_artwork(*extracted);
    if (!valid) return valid.error().message;
    return "";
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Pads a valid artwork with white space between elements to exactly `size` bytes.
std::string artwork_of_size(std::size_t size) {
    // size must be at least base.size(), or the unsigned difference wraps to a huge count. base is
    // the root tag, body and closing tag, so adding the difference as spaces gives size exactly;
    // validation accepts white space between elements.
    std::string base = artwork(kBody);
    std::string out = kRootOpen + std::string(size - base.size(), ' ') + kBody + "</svg>";
    return out;
}

TEST(ArtworkExtraction, TakesTheDocumentOutOfProseAndAFenceWithoutCommentsAndFilters) {
    const std::string output =
        "Here is the icon you asked for.\n\n```svg\n" + kRootOpen +
        R"~(<!-- a soft glow --><defs><filter id="f"><feGaussianBlur stdDeviation="4"/></filter></defs>)~"
        R"~(<g filter="url(#f)"><rect x="0" y="0" width="10" height="10" fill="url(#f)"/></g></svg>)~"
        "\n```\nIt uses a gradient <!-- and a comment --> and a glow.\n";
    auto extracted = extract_artwork_document(output);
    ASSERT_TRUE(extracted) << extracted.error().message;
    // The filter element goes with its content, the filter attribute with the space before it
    // kept, and the reference to the removed filter in `fill` stays.
    EXPECT_EQ(*extracted, kRootOpen + R"~(<defs></defs><g ><rect x="0" y="0" width="10" height="10" fill="url(#f)"/></g></svg>)~");
    // The reference to the removed filter no longer has a target, yet validation accepts it: it
    // checks the form of url(#f), not whether the id exists.
    EXPECT_EQ(first_failure(output), "");
}

TEST(ArtworkExtraction, FindsTagsInAnyCaseAndIgnoresOnesThatAreNoTags) {
    // An opening inside a comment, an empty-element tag, a longer name and one at the very end do
    // not count.
    const std::string noise = "<!-- <svg > --> <svg/> <svgfoo> ";
    // If one of these counted, the text would have two openings and be refused as not holding
    // exactly one document. The last one has no closing angle bracket.
    auto extracted = extract_artwork_document(noise + artwork(kBody) + " trailing <svg");
    ASSERT_TRUE(extracted) << extracted.error().message;
    EXPECT_EQ(*extracted, artwork(kBody));

    // Extraction ignores case and returns the text unchanged; validation does not ignore it,
    // because XML names are case-sensitive.
    const std::string upper = R"~(<SVG width="1024" height="1024" viewBox="0 0 1024 1024"></SVG>)~";
    auto found = extract_artwork_document(upper);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, upper);
    EXPECT_EQ(first_failure(upper), "Generated artwork must use one supported vector root element");
}

TEST(ArtworkExtraction, SizeLimitIsInclusive) {
    const std::string exact = artwork_of_size(artwork_source_limit);
    ASSERT_EQ(exact.size(), 262144u);
    // The limit applies to the document and not to the whole output, which is 12 bytes longer
    // here.
    EXPECT_EQ(first_failure("prose\n" + exact + "\nprose"), "");
    EXPECT_EQ(first_failure(artwork_of_size(artwork_source_limit + 1)),
              "Generated artwork exceeds the 256 KiB source limit");
    // Validation has the same limit of its own, and the different sentence tells which stage
    // refused.
    auto direct = validate_artwork(artwork_of_size(artwork_source_limit + 1));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "Generated artwork exceeds the source size limit");
}

TEST(ArtworkValidation, AcceptsTheForms) {
    // Dimensions are compared as numbers, so 1024.0, 1.024e3, +1024 and a 1024 with a bare
    // trailing point pass alike, and viewBox may use commas or spaces. A prefixed element passes
    // when its prefix is bound to the SVG namespace, and a root with no namespace passes too.
    // White space between elements does not count as text content.
    const std::vector<std::string> accepted = {
        artwork(kBody),
        artwork(kBody, R"~(<svg width="1024" height="1024" viewBox="0 0 1024 1024">)~"),  // no namespace at all
        artwork(kBody, R"~(<svg xmlns="http://www.w3.org/2000/svg" width=" 1024.0 " height="1.024e3" viewBox="0,0,1024,1024">)~"),
        artwork(kBody, R"~(<svg width="+1024" height="1024." viewBox=" 0 0 1024.0 1024 " version="1.1">)~"),
        artwork("<path d=\"M0 0\nL10 10\"/>"),  // a line break becomes a space
        artwork(R"~(<svg:rect xmlns:svg="http://www.w3.org/2000/svg" width="1" height="1"/>)~"),
        artwork("  \n\t" + kBody + "\n"),
    };
    for (const std::string& text : accepted) {
        auto valid = validate_artwork(text);
        EXPECT_TRUE(valid) << text << "\n" << (valid ? "" : valid.error().message);
    }
    // The url() rule itself, with the quotes that the "&" rule keeps out of a document.
    for (const char* value : {"url(#a)", "url( '#a' )", "URL(\"#b_1-2\")", "url(''#a\")", "murl(x)", "url (#a)",
                              "url", "curly(x)"}) {
        // Letters directly before or after url make another word, so murl(x) and curly(x) pass,
        // and url (#a) passes because the parenthesis does not follow at once. Quotes around the
        // fragment may be of either kind and need not match. Case is ignored.
        EXPECT_TRUE(check_artwork_attribute_value(value)) << value;
    }
}

TEST(ArtworkValidation, RefusesHostileAndBrokenDocumentsWithTheirSentence) {
    // Names in a message are copied from the source without the prefix: xml:space is reported as
    // space, xlink:href as href, and ONCLICK keeps its capitals although the match ignores case. A
    // prefixed a:width does not stand in for width, so that row expects the sentence about the
    // missing dimension.
    struct Case {
        std::string name;
        std::string output;
        std::string message;  // a message ending in ": " is a prefix
    };
    const std::string not_xml = "Generated artwork is not valid XML: ";
    // The entities would grow to 640 characters, 8 times 8 times 10. Extraction keeps the text
    // from the svg opening tag on, so the declarations are cut away and the remaining reference to
    // c is undefined, which the parser rejects. The row therefore expects the parse error and not
    // the DTD sentence that a built-in reference gets.
    const std::string bomb = "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n" +
                             artwork("<g id=\"&c;\"/>");
    // Some rows are built by count. 512 groups and the root make 513 elements. The path row has 1
    // + 9,999 letters in one path and 1 + 10,000 in the other, 20,001 together, so the limit
    // covers the document and not a single path. The value of 131,073 letters is one over 128 KiB.
    // The row with 1,025 groups and spaces exceeds the element limit as well but expects the parse
    // error, so the parser's refusal comes first.
    const std::vector<Case> cases = {
        {"script", artwork(kBody + "<script>alert(1)</script>"), "Generated artwork contains the disallowed <script> element"},
        {"foreignObject", artwork("<foreignObject width=\"10\" height=\"10\"></foreignObject>"),
         "Generated artwork contains the disallowed <foreignObject> element"},
        {"use with external href", artwork("<use href=\"https://example.com/a.svg#x\"/>"),
         "Generated artwork contains the disallowed <use> element"},
        {"image with external href",
         artwork("<image xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"file:///etc/passwd\"/>"),
         "Generated artwork contains the disallowed <image> element"},
        {"prefixed href on an allowed element",
         artwork("<rect xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"#a\" width=\"1\" height=\"1\"/>"),
         "Generated artwork contains the disallowed href attribute"},
        {"external url", artwork("<rect width=\"1\" height=\"1\" fill=\"url(https://example.com/x.svg#a)\"/>"),
         "Generated artwork contains an external or unsafe reference"},
        {"data url", artwork("<rect width=\"1\" height=\"1\" fill=\"url(DATA:image/png;base64,AAAA)\"/>"),
         "Generated artwork contains an external or unsafe reference"},
        {"import", artwork("<g id=\"@import x\"/>"), "Generated artwork contains an external or unsafe reference"},
        {"bare name in url", artwork("<rect width=\"1\" height=\"1\" fill=\"url(grad)\"/>"),
         "Generated artwork contains an unsafe url() reference"},
        {"bare hash in url", artwork("<rect width=\"1\" height=\"1\" fill=\"url( # )\"/>"),
         "Generated artwork contains an unsafe url() reference"},
        {"dot in fragment", artwork("<rect width=\"1\" height=\"1\" fill=\"url(#a.b)\"/>"),
         "Generated artwork contains an unsafe url() reference"},
        {"space after hash", artwork("<rect width=\"1\" height=\"1\" fill=\"url(# a)\"/>"),
         "Generated artwork contains an unsafe url() reference"},
        {"unclosed url", artwork("<rect width=\"1\" height=\"1\" fill=\"url(#a\"/>"),
         "Generated artwork contains an unsafe url() reference"},
        {"entity reference", artwork("<g id=\"a&amp;b\"/>"), "Generated artwork cannot contain DTDs or entity references"},
        {"character reference", artwork("<g id=\"a&#60;b\"/>"), "Generated artwork cannot contain DTDs or entity references"},
        {"doctype with an entity bomb", bomb, not_xml},
        {"xml:space", artwork(kBody, R"~(<svg xml:space="preserve" width="1024" height="1024" viewBox="0 0 1024 1024">)~"),
         "Generated artwork contains the disallowed space attribute"},
        {"513 elements", artwork(repeated("<g/>", 512)), "Generated artwork contains too many elements"},
        {"width with a unit", artwork(kBody, R"~(<svg width="1024px" height="1024" viewBox="0 0 1024 1024">)~"),
         "Generated artwork must declare width=\"1024\""},
        {"width in percent", artwork(kBody, R"~(<svg width="100%" height="1024" viewBox="0 0 1024 1024">)~"),
         "Generated artwork must declare width=\"1024\""},
        {"missing height", artwork(kBody, R"~(<svg width="1024" viewBox="0 0 1024 1024">)~"),
         "Generated artwork must declare height=\"1024\""},
        {"namespaced width only", artwork(kBody, R"~(<svg xmlns:a="urn:a" a:width="1024" height="1024" viewBox="0 0 1024 1024">)~"),
         "Generated artwork must declare width=\"1024\""},
        {"three viewBox numbers", artwork(kBody, R"~(<svg width="1024" height="1024" viewBox="0 0 1024">)~"),
         "Generated artwork must declare viewBox=\"0 0 1024 1024\""},
        {"shifted viewBox", artwork(kBody, R"~(<svg width="1024" height="1024" viewBox="1 0 1024 1024">)~"),
         "Generated artwork must declare viewBox=\"0 0 1024 1024\""},
        {"300 KiB document", artwork(std::string(300 * 1024, ' ')), "Generated artwork exceeds the 256 KiB source limit"},
        {"no svg", "I could not draw an icon for this project.", "Managed agent output must contain exactly one complete icon artwork document"},
        {"empty output", "", "Managed agent output must contain exactly one complete icon artwork document"},
        {"two svgs", artwork(kBody) + "\nor\n" + artwork(kBody),
         "Managed agent output must contain exactly one complete icon artwork document"},
        {"a second opening in prose", "Wrap it in <svg > tags:\n" + artwork(kBody),
         "Managed agent output must contain exactly one complete icon artwork document"},
        {"unterminated comment", artwork(kBody) + "\n<!-- the end", "Managed agent output contains an incomplete XML comment"},
        {"not UTF-8", artwork(kBody) + "\xff\xfe", "Managed agent output was not valid UTF-8 text"},
        {"incomplete closing tag", kRootOpen + kBody + "</svg ", "Managed agent output contains an incomplete artwork closing tag"},
        {"closing before opening", "</svg>\n" + kRootOpen + kBody, "Managed agent output contains an invalid artwork document"},
        {"mismatched tags", artwork("<g><rect width=\"1\" height=\"1\"></g>"), not_xml},
        {"undeclared prefix", artwork("<rect a:b=\"1\"/>"), not_xml},
        {"2049 nodes", artwork(repeated("<g/> ", 1025)), not_xml},
        {"upper-case root", R"~(<SVG width="1024" height="1024" viewBox="0 0 1024 1024"></SVG>)~",
         "Generated artwork must use one supported vector root element"},
        {"root in another namespace", artwork(kBody, R"~(<svg xmlns="urn:other" width="1024" height="1024" viewBox="0 0 1024 1024">)~"),
         "Generated artwork must use one supported vector root element"},
        {"text", artwork("<g>hello</g>"), "Generated artwork cannot contain text content"},
        {"cdata text", artwork("<g><![CDATA[x]]></g>"), "Generated artwork cannot contain text content"},
        {"processing instruction", artwork("<?xml-stylesheet href=\"a.css\"?>"),
         "Generated artwork cannot contain processing instructions"},
        {"foreign element", artwork("<x:rect xmlns:x=\"urn:x\" width=\"1\" height=\"1\"/>"),
         "Generated artwork cannot contain foreign namespaces"},
        {"mask", artwork("<mask id=\"m\"/>"), "Generated artwork contains the disallowed <mask> element"},
        {"event handler", artwork("<rect width=\"1\" height=\"1\" ONCLICK=\"x()\"/>"),
         "Generated artwork contains the disallowed ONCLICK attribute"},
        {"root event handler", artwork(kBody, R"~(<svg onload="x()" width="1024" height="1024" viewBox="0 0 1024 1024">)~"),
         "Generated artwork contains the disallowed onload attribute"},
        {"style", artwork("<rect width=\"1\" height=\"1\" Style=\"fill:red\"/>"), "Generated artwork contains the disallowed Style attribute"},
        {"class", artwork("<rect width=\"1\" height=\"1\" class=\"a\"/>"), "Generated artwork uses unsupported attribute class on <rect>"},
        {"geometry of another element", artwork("<g x=\"1\"/>"), "Generated artwork uses unsupported attribute x on <g>"},
        {"radius on rect", artwork("<rect r=\"1\"/>"), "Generated artwork uses unsupported attribute r on <rect>"},
        {"C1 control in a value", artwork("<g id=\"a\xc2\x85\"/>"), "Generated artwork contains an invalid attribute value"},
        {"long value", artwork("<g id=\"" + std::string(131073, 'a') + "\"/>"), "Generated artwork contains an invalid attribute value"},
        {"20,001 path letters", artwork("<path d=\"M0 0" + repeated("L1 1", 9999) + "\"/><path d=\"M0 0" + repeated("L1 1", 10000) + "\"/>"),
         "Generated artwork path complexity exceeds the safe limit"},
        {"20,001 points", artwork("<polygon points=\"" + repeated("1,", 20001) + "\"/>"),
         "Generated artwork path complexity exceeds the safe limit"},
    };
    for (const Case& c : cases) {
        const std::string message = first_failure(c.output);
        if (c.message.ends_with(": ")) {
            // The detail after the prefix comes from the parser and is not fixed here, but the
            // size test requires that there is some.
            EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size()) << c.name << ": " << message;
        } else {
            EXPECT_EQ(message, c.message) << c.name;
        }
    }
}

TEST(ArtworkValidation, CommentsReachValidationOnlyWhenExtractionIsSkipped) {
    auto valid = validate_artwork(artwork("<!-- note -->"));
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().message, "Generated artwork cannot contain comments");
    // Extraction would cut this off as text before the root. Handed over directly it gets the DTD
    // sentence, unlike the entity bomb above.
    auto doctype = validate_artwork("<!DOCTYPE svg>" + artwork(kBody));
    ASSERT_FALSE(doctype);
    EXPECT_EQ(doctype.error().message, "Generated artwork cannot contain DTDs or entity references");
}

TEST(ArtworkValidation, LimitsAreInclusive) {
    EXPECT_EQ(first_failure(artwork(repeated("<g/>", 511))), "");  // 512 with the root
    // Two paths of 10,000 letters reach the shared limit of 20,000. They begin with L and are
    // accepted, so validation counts letters without checking path grammar.
    EXPECT_EQ(first_failure(artwork("<path d=\"" + repeated("L1 1", 10000) + "\"/><path d=\"" + repeated("L1 1", 10000) + "\"/>")), "");
    EXPECT_EQ(first_failure(artwork("<polygon points=\"" + repeated("1,", 20000) + "\"/>")), "");

    // 3 attributes on the root, 186 rectangles of 22, one of 1: 4,096 attributes; one more fails.
    const std::string full_rect =
        R"~(<rect id="a" fill="1" fill-opacity="1" fill-rule="1" stroke="1" stroke-width="1" stroke-opacity="1")~"
        R"~( stroke-linecap="1" stroke-linejoin="1" stroke-miterlimit="1" stroke-dasharray="1" stroke-dashoffset="1")~"
        R"~( opacity="1" transform="1" clip-path="1" shape-rendering="1" x="1" y="1" width="1" height="1" rx="1" ry="1"/>)~";
    // With the last rectangle and the root the text has 188 elements, well under 512, so the
    // attribute limit decides alone. Values such as a transform of 1 pass because their meaning is
    // not checked.
    const std::string many = repeated(full_rect, 186);
    EXPECT_EQ(first_failure(artwork(many + "<rect x=\"1\"/>")), "");
    EXPECT_EQ(first_failure(artwork(many + "<rect x=\"1\" y=\"1\"/>")), "Generated artwork contains too many attributes");
}

TEST(ArtworkValidation, ReturnsTheParsedTreeWithSourceRanges) {
    const std::string text = artwork("<g id=\"a\"><rect width=\"1\" height=\"2\"/></g>");
    auto document = validate_artwork(text);
    ASSERT_TRUE(document) << document.error().message;
    // The node ranges are byte offsets into source. As it equals text, the test can cut the pieces
    // out of its own string.
    EXPECT_EQ(document->source, text);
    // Nodes lie in document order: the root first, the group at 1 and the rectangle at 2.
    ASSERT_EQ(document->nodes.size(), 3u);
    const ArtworkNode& root = document->nodes[document->root];
    EXPECT_EQ(root.begin, 0u);
    EXPECT_EQ(root.end, text.size());
    // An index into nodes, one past the last descendant: the root's subtree is 0 to 2. The end
    // field, in contrast, is a byte offset, one past the closing tag.
    EXPECT_EQ(root.subtree_end, 3u);
    EXPECT_EQ(root.namespace_name, std::string(svg_namespace));
    ASSERT_EQ(root.attributes.size(), 3u);  // xmlns is no attribute
    EXPECT_EQ(text.substr(root.attributes[0].begin, root.attributes[0].end - root.attributes[0].begin), "width=\"1024\"");
    const ArtworkNode& rect = document->nodes[2];
    EXPECT_EQ(text.substr(rect.begin, rect.end - rect.begin), "<rect width=\"1\" height=\"2\"/>");
    EXPECT_EQ(rect.depth, 2u);
    const ArtworkNode& group = document->nodes[1];
    EXPECT_EQ(text.substr(group.begin, group.end - group.begin), "<g id=\"a\"><rect width=\"1\" height=\"2\"/></g>");
}

TEST(ArtworkValidation, RootDimensionsAndLists) {
    EXPECT_TRUE(check_artwork_dimension("1024", "width"));
    EXPECT_TRUE(check_artwork_dimension("\t1024.000 ", "height"));
    // The whole value must be one decimal number equal to 1024. 0x400 has the right value in hex
    // and is still refused, 1e has an exponent without digits, and 1024 1024 is two numbers. The
    // message names the attribute given as second argument.
    for (const char* refused : {"1024px", "", "1e", ".", "1024 1024", "0x400", "1024.5", "inf", "-1024"}) {
        auto checked = check_artwork_dimension(std::string(refused), "width");
        ASSERT_FALSE(checked) << refused;
        EXPECT_EQ(checked.error().message, "Generated artwork must declare width=\"1024\"");
    }
    EXPECT_FALSE(check_artwork_dimension(std::nullopt, "height"));
    // A run of separators counts once and those at the ends add nothing, so two commas in a row
    // make no empty token.
    EXPECT_EQ(count_list_tokens(" 1,,2\t3 \n"), 3u);
    EXPECT_EQ(count_list_tokens(""), 0u);
    EXPECT_EQ(parse_number_list("0,0 1024 .5e1"), (std::vector<double>{0, 0, 1024, 5}));
    // One bad token fails the list as a whole; it is not skipped.
    EXPECT_FALSE(parse_number_list("0 0 a 1"));
}

}  // namespace
}  // namespace vantorel

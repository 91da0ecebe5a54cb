// The built-in help documents and their search (see help.hpp).
#include "standin/help.hpp"

#include "standin/service_impl.hpp"

#include <algorithm>
#include <cctype>

namespace nuv::standin {

namespace {

// One built-in topic. `name` follows "nuv-help/" in the path that both search results and document
// requests use, so renaming a page changes its path. Both pointers refer to string literals, which
// live as long as the program.
struct Page {
    const char* name;
    const char* text;
};

// The help, one page a topic. Headings make the passages' sections; each paragraph is one passage.
constexpr Page PAGES[] = {
    {"folders.md", R"MD(# 添加文件夹

## 添加一个文件夹
在“文件”页点击“添加文件夹”，选择资料所在的文件夹。添加后，NUV Davo 会在后台为其中的文件建立索引；索引期间可以照常搜索和提问，已完成的文件立即可以找到。

添加时可以选择要索引的文件类型：Markdown、文本与文档（.txt、.docx、.pptx、.xlsx、.odt、.epub、.pdf 等）、代码和配置文件。

## 文件变化后自动更新
设置的“文件与转换”页中“监视文件夹变化”默认开启：文件夹里新建、修改、改名或删除的文件会在几秒内更新到索引中，包括新建的子文件夹。关闭后，文件的变化要等到下次重新索引（或下次启动）时才会被读入。

## 索引失败的文件
无法读取的文件（例如扫描版 PDF、没有文字的 PDF、.doc、.chm 或超过 64 MiB 的文件）会列为“索引失败”，并写明原因。修正后可以在索引状态卡片中点击“重试失败文件”。

## 移除文件夹
在文件夹的菜单中选择“移除文件夹”，它的索引会被删除，磁盘上的文件保持不动。
)MD"},
    {"models.md", R"MD(# 配置模型

## 回答模型
打开“设置”中的“模型”页。“接口地址”填写兼容 OpenAI 的接口地址（以 /v1 结尾），“API Key”填写服务商给你的密钥，在“模型名称（每行一个）”中写下要使用的模型。点击“测试连接”会向模型发一个很短的请求，确认地址、密钥和模型都可用；点击“获取模型列表”可以从服务商处选择模型。保存后，提问就由这个模型根据检索到的原文回答，并在回答中标出引用的原文编号。

## 使用本机的模型服务
也可以使用本机运行的兼容 OpenAI 的模型服务，例如 llama.cpp 的 llama-server、Ollama、vLLM 或 LM Studio。接口地址填写它的地址，例如 http://127.0.0.1:8080/v1（Ollama 为 http://127.0.0.1:11434/v1）；这些服务通常不检查密钥，API Key 填写任意文字即可。

## Qip 模型
Qip 模型在深度搜索时判断候选原文是否与问题相关。它有自己的接口地址、模型名称和认证方式；认证方式选择“无需认证”时不需要密钥。没有可用的 Qip 模型时，深度搜索只按文本相关度排序。

## 常见错误
“模型服务拒绝了 API 密钥”表示密钥错误或已失效；“模型服务找不到模型”表示模型名称或接口地址有误；“请求过于频繁”表示服务商限流，请按提示的时间后重试；“没有回应”可以在“单次请求时限”中调大等待时间；网络需要代理时，在“网络”页设置代理。

## 没有配置模型时
没有可用的回答模型时，提问会得到摘录式回答：直接列出与问题最相关的原文段落，并注明没有使用语言模型。
)MD"},
    {"browser.md", R"MD(# 在浏览器里访问

## 打开网页版
NUV Davo 的本地服务同时提供网页版界面。打开“设置”中的“网页与 API 访问”页，可以看到网页地址、端口和访问码；在本机的浏览器中打开这个地址，输入访问码即可使用同样的界面。

## 访问码
访问码可以复制或更换；更换后，已经打开的网页需要用新的访问码重新登录。网页版只在本机（127.0.0.1）上提供。
)MD"},
    {"asking.md", R"MD(# 提问与搜索

## 提问
在“问答”页输入问题后按 Enter 发送。回答会边生成边显示，其中的 [1]、[2] 等编号是引用的原文，点击编号可以打开原文并定位到那一段。回答生成时可以点击“停止生成”。

## 限定范围与引用文件
可以只在选定的文件夹或文件中查找答案；在问题中输入 @ 可以引用某个文件。

## 搜索
“搜索”页按关键词查找原文段落；深度搜索按相关度排列结果，配置了 Qip 模型时会先让它判断哪些原文与问题相关。开启搜索总结后，回答模型会为前几条结果写一段总结。

## 保存为笔记
回答完成后可以点击“保存为笔记”，笔记会保存为 Markdown 文件，并记下它引用的原文。
)MD"},
    {"formats.md", R"MD(# 支持的文件格式

## 直接索引的格式
Markdown、纯文本、HTML，以及开启后的代码和配置文件，按原文索引。

## 读取文字的文档
PDF 按页读取文字，每页的段落归在“第 N 页”之下；Word（.docx）和 OpenDocument 文本（.odt）按段落与标题读取；PowerPoint（.pptx）按幻灯片读取，归在“第 N 张幻灯片”之下；Excel（.xlsx）按工作表和行读取；EPUB 电子书按章节读取。引用这些文档时，打开的是读出的文字，并定位到被引用的段落。

## 无法读取的格式
扫描版 PDF（没有文字层）、加密的 PDF、旧版 Word（.doc）、.rtf 和 .chm 文件无法读取文字，会列为索引失败的文件并写明原因。
)MD"},
};

// Takes the first line as the title when it is a level-one heading: "# 配置模型" gives "配置模型". The 2
// is taken off the newline's position because the substring starts after "# ". Text that opens in
// another way has an empty title.
std::string title_of(std::string_view text) {
    if (text.starts_with("# ")) return std::string(text.substr(2, text.find('\n') - 2));
    return {};
}

// How well a passage matches: each term found in it counts, a term in its heading counts twice, and a run
// of CJK characters counts by the three-character pieces it shares with the passage.
double score_of(const Passage& p, const std::vector<std::string>& terms) {
    // Only the passage is lowered here; the terms are compared as they come, so callers must pass
    // them in lower case. The cast to unsigned char is needed because tolower is undefined for
    // negative values, which UTF-8 bytes can be in a signed char.
    auto lowered = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string content = lowered(p.content), heading = lowered(p.heading);
    double score = 0;
    for (const auto& t : terms) {
        if (content.find(t) != std::string::npos) score += 1;
        if (heading.find(t) != std::string::npos) score += 2;
        // A CJK run: its pieces of three bytes-aligned characters (UTF-8 of CJK is three bytes each).
        if (t.size() > 9 && (static_cast<unsigned char>(t[0]) & 0xf0) == 0xe0) {
            // Each piece is six bytes, two characters, and starts one character after the last, so
            // neighbours overlap. The run "索引失败" is 12 bytes and gives 索引, 引失 and 失败; a passage
            // whose content holds just the first and last of them gains 0.5, although the whole
            // run is not found. Runs of up to three characters (9 bytes) count only as a whole.
            for (std::size_t at = 0; at + 6 <= t.size(); at += 3) {
                const std::string piece = t.substr(at, 6);
                if (content.find(piece) != std::string::npos) score += 0.25;
                if (heading.find(piece) != std::string::npos) score += 0.5;
            }
        }
    }
    return score;
}

}  // namespace

// The rest of the path must equal a page's name exactly, case included; there is no lookup on
// disk.
std::optional<protocol::Document> help_document(std::string_view path) {
    constexpr std::string_view PREFIX = "nuv-help/";
    if (!path.starts_with(PREFIX)) return std::nullopt;
    for (const auto& page : PAGES)
        if (path.substr(PREFIX.size()) == page.name) {
            protocol::Document d;
            d.path = std::string(path);
            d.name = page.name;
            d.body = page.text;
            // The same hash over the same text as search_help puts in its candidates, so a result
            // and the document it leads to agree.
            d.hash = content_hash(d.body);
            return d;
        }
    return std::nullopt;
}

// Scores every passage of every page before applying `limit`, since the best one may be in the
// last page. With no terms each score is 0 and the result is empty.
std::vector<protocol::Candidate> search_help(const std::vector<std::string>& terms, std::size_t limit) {
    struct Hit {
        double score;
        protocol::Candidate c;
    };
    std::vector<Hit> hits;
    std::int64_t id = 0;
    for (const auto& page : PAGES) {
        const std::string text = page.text;
        // Computed once a page, because all its passages carry the hash of the whole text.
        const std::string hash = content_hash(text);
        for (const Passage& p : split_passages(text, false)) {
            // Counted before the score is looked at, so a passage's number depends on its place in
            // the pages and not on the query: the third passage gets -3 even when the first two do
            // not match.
            ++id;
            const double score = score_of(p, terms);
            if (score <= 0) continue;
            protocol::Candidate c;
            c.id = -id;  // not a passage of the index
            c.path = std::string("nuv-help/") + page.name;
            c.title = title_of(text);
            place_passage(c, p);
            // Both fields get the term-count score from score_of; no BM25 is computed for the
            // help.
            c.bm25 = score;
            c.score = score;
            c.hash = hash;
            hits.push_back({score, std::move(c)});
        }
    }
    // A stable sort keeps passages of equal score in page order, so the same query gives the same
    // list each time.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    std::vector<protocol::Candidate> out;
    for (auto& h : hits) {
        if (out.size() == limit) break;
        // The rank is set after sorting and before the push, so it starts at 0 and has no gaps.
        h.c.order = out.size();
        out.push_back(std::move(h.c));
    }
    return out;
}

}  // namespace nuv::standin

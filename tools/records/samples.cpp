#include "tools/records/samples.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/json/write.hpp"
#include "protocol/output.hpp"

namespace nuv::records {
namespace {

using namespace protocol;

// JSON text laid out one member a line, as TypeScript reads it.
void layout(std::string& out, const json::Value& v, const std::string& indent) {
    if (v.is_object() && !v.as_object().empty()) {
        out += "{\n";
        for (const json::Member& m : v.as_object()) {
            out += indent + "  ";
            json::write_string(out, m.key);
            out += ": ";
            layout(out, m.value, indent + "  ");
            out += ",\n";
        }
        out += indent + "}";
    } else if (v.is_array() && !v.as_array().empty()) {
        out += "[\n";
        for (const json::Value& e : v.as_array()) {
            out += indent + "  ";
            layout(out, e, indent + "  ");
            out += ",\n";
        }
        out += indent + "]";
    } else {
        json::write_value(out, v);
    }
}

struct Sample {
    std::string name;     // of the constant
    std::string type;     // its generated type
    std::string command;  // the command whose answer it is
    Output reply;
};

Candidate candidate() {
    Candidate c;
    c.id = 7;
    c.document_id = -2;
    c.path = "/kb/notes/a.md";
    c.title = "a";
    c.heading = "Heading";
    c.content = "| x | y |";
    c.start_line = 3;
    c.end_line = 3;
    c.source_ranges = {{10, 19}};
    c.source_spans = {{10, 19, 3, 1, 3, 10}};
    c.table_row = true;
    c.bm25 = std::nan("");  // written as null
    c.score = 0.5;
    c.order = 1;
    c.hash = "h";
    return c;
}

std::vector<Sample> samples() {
    std::vector<Sample> out;
    out.push_back({"settings", "Settings", "get_settings", Output(default_settings())});
    out.push_back({"roots", "Root[]", "list_roots",
                   Output(std::vector<Root>{{"/kb/notes", "notes", "ready", 12, std::nullopt},
                                            {"/kb/old", "old", "error", 0, std::string("cannot read")}})});
    out.push_back({"entries", "Entry[]", "list_entries",
                   Output(std::vector<Entry>{{"/kb/notes/a.md", "a.md", false, false, 1700000000000},
                                             {"/kb/notes/sub", "sub", true, false, std::nullopt}})});
    out.push_back({"files", "FileInfo[]", "list_files",
                   Output(std::vector<FileInfo>{{1, "/kb/notes/a.md", std::nullopt, "a.md", std::nullopt, std::nullopt},
                                                {2, "/kb/.nuv/b.pdf.md", std::string("/kb/b.pdf"), "b.pdf",
                                                 std::string("failed"), std::string("conversion failed")}})});
    IndexStatus status;
    status.paused = true;
    IndexTask task;
    task.id = "t1";
    task.path = "/kb/notes";
    task.stage = "indexing";
    task.completed = 1;
    task.total = 3;
    task.files = {"/kb/notes/a.md"};
    IndexConversion conversion{"/kb/b.pdf", "docling", ConversionSegment{1, 2, 1, 10}, std::nullopt};
    SegmentProgress progress;
    progress.unit = SegmentUnit::Page;
    progress.total = 20;
    progress.active = {{1, 1, 10, "docling", "converting"}};
    conversion.segment_progress = progress;
    task.conversions = {conversion};
    status.tasks = {task};
    status.failed_files = 1;
    status.failed_documents = {{"/kb/c.docx", "/kb", "cannot read"}};
    out.push_back({"index_status", "IndexStatus", "get_index_status", Output(status)});
    out.push_back({"opened_document", "Document", "read_document",
                   Output(Document{3, "/kb/notes/a.md", std::nullopt, "a.md", "# A\n", "hash"})});
    out.push_back({"drafts", "Draft[]", "list_drafts",
                   Output(std::vector<Draft>{{"/kb/notes/.draft-1.md", "untitled.md", "text", "", true}})});
    QuickSearchPage page;
    page.hits = {QuickSearchHit(candidate()), QuickSearchHit(Entry{"/kb/notes", "notes", true, false, std::nullopt})};
    page.pagination = {2, 1, 20};
    page.terms = {"x"};
    out.push_back({"quick_search", "QuickSearchPage", "search_quick", Output(page)});
    Message message;
    message.help = true;
    message.question = "question";
    message.answer = "answer";
    message.evidence = {candidate()};
    message.status = "complete";
    ToolCallRecord call;
    call.id = "c1";
    call.query = "x";
    call.source_count = 1;
    call.tool_name = "search";
    call.result = json::Value(json::Object{json::Member{"n", json::Value(std::uint64_t{1})}});
    message.tool_calls = {call};
    AnswerContext context;
    context.limit = 65536;
    context.summary = ContextSummary{"earlier", 2};
    message.context = context;
    out.push_back({"conversations", "Conversation[]", "list_conversations",
                   Output(std::vector<Conversation>{{"conv-1", "title", {message}, 1700000000000, false}})});
    DoclingStatus docling;
    docling.stage = "ready";
    docling.formats = {{"PDF", {"pdf"}}};
    docling.profiles = {{DoclingProfile::Documents, true, {"pdf", "docx"}}};
    docling.requested_profiles = {DoclingProfile::Media};
    out.push_back({"docling", "DoclingStatus", "get_docling_status", Output(docling)});
    FolderIndexOptions options;
    options.conversion_formats = std::vector<std::string>{"pdf"};
    out.push_back({"folder_index_options", "FolderIndexOptions", "get_folder_index_options", Output(options)});
    NoteDetail note;
    note.summary.path = "/kb/notes/answer.md";
    note.summary.title = "answer";
    note.summary.state = NoteState::Changed;
    NoteSourceStatus source;
    source.source.id = 1;
    source.source.path = "/kb/notes/a.md";
    source.state = NoteState::Moved;
    source.current = SourceSpan{1, 2, 1, 1, 1, 2};
    source.similarity = 0.75;
    note.sources = {source};
    out.push_back({"note", "NoteDetail", "get_note", Output(note)});
    return out;
}

}  // namespace

std::string samples_file() {
    std::vector<Sample> list = samples();
    std::string out =
        "// Generated by tools/records: replies that the native side's writers made, as the interface receives\n"
        "// them, each checked against its generated type. Do not edit; samples.test.ts reads them back through the\n"
        "// command wrappers.\n"
        "import type {";
    std::vector<std::string> types;
    for (const Sample& s : list) {
        std::string t = s.type.substr(0, s.type.find('['));
        if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    }
    std::sort(types.begin(), types.end());
    for (const std::string& t : types) out += "\n  " + t + ",";
    out += "\n} from '../records';\n\n";
    std::string answers;
    for (Sample& s : list) {
        auto value = output_to_value(std::move(s.reply));
        if (!value) throw std::runtime_error(value.error());
        out += "export const " + s.name + " = ";
        layout(out, *value, "");
        out += " satisfies " + s.type + ";\n\n";
        answers += "  " + s.command + ": " + s.name + ",\n";
    }
    out += "// Each sample by the command whose answer it is.\n";
    out += "export const answers: Record<string, unknown> = {\n" + answers + "};\n";
    return out;
}

}  // namespace nuv::records

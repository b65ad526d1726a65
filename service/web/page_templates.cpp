#include "service/web/page_templates.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/form_token.h"
#include "platform/directory_changes.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"
#include "service/web/web_replies.h"

namespace {

constexpr const char* kMarkerDelimiter = "##";
constexpr const char* kHeaderEndMarker = "##HTML-HEADER-END##";
constexpr const char* kMonitorTitle = "Kolvane Pyxon File And Print Monitor";

constexpr const char* kBuiltInFooter =
    "<BR>&nbsp;<BR><P align=center><FONT face=Arial><IMG height=3 src=\"images/Line2.jpg\" width=775 "
    "border=0></FONT></P>\n"
    "<P align=center><FONT face=Arial size=2>Thank you for choosing Kolvane as your monitoring solution"
    "</FONT></P>\n"
    "<P align=center><IMG height=71 src=\"images/kolvanebaselogo.gif\" width=132 border=0></P>\n";

// Where template id ends; nullptr when there is no such template.
const char* TemplateEnd(int id) {
    const std::string_view text = LoadHtmlTemplate(id);
    return text.empty() ? nullptr : text.data() + text.size();
}

// The listings of the web directory that the custom headers and footers are looked for in, one per
// suffix, kept until an entry of the directory is added, removed or renamed: a page looks for two or
// three such files, and the directory (which also holds the alert tables) changes far less often than
// pages are asked for. A page built in memory looks for changes once, at its first custom file, as one
// look at the directory would find its files.
class CustomFileListings {
  public:
    // The entries matching "*<suffix>", as FindFiles gives them; false when the directory cannot be read.
    bool Get(const std::string& directory, const char* suffix, std::vector<platform::FindData>& entries) {
        std::string native;
        const bool watchable = platform::ToNativePath(directory, native);
        std::lock_guard<std::mutex> lock(lock_);
        if (!watchable || !changes_ || changes_->directory() != native) {
            changes_.reset(watchable ? new platform::DirectoryChanges(native) : nullptr);
            listings_.clear();
        }
        thread_local uint64_t t_lookedInPage = 0;
        const uint64_t page = PageInMemory::CurrentSerial();
        const bool look = page == 0 || page != t_lookedInPage;
        t_lookedInPage = page;
        if (!changes_ || (look && changes_->Changed())) listings_.clear();
        auto found = listings_.find(suffix);
        if (found == listings_.end()) {
            std::vector<platform::FindData> listed;
            if (!platform::FindFiles(directory + "\\*" + suffix, listed)) {
                // Nothing matching is a listing too; a directory that cannot be read is looked at again.
                if (platform::GetLastError() != platform::kErrorFileNotFound) return false;
                listed.clear();
            }
            found = listings_.emplace(suffix, std::move(listed)).first;
        }
        entries = found->second;
        return true;
    }

  private:
    std::mutex lock_;
    std::unique_ptr<platform::DirectoryChanges> changes_;
    std::map<std::string, std::vector<platform::FindData>> listings_;
};

CustomFileListings& Listings() {
    static CustomFileListings* listings = new CustomFileListings;  // pages may be built until the end
    return *listings;
}

// A custom header or footer of the web directory: the page's own ("<page><suffix>") or else the site-wide
// one ("PX<suffix>"), each found by its name in any letter case, as the platform's file system finds it
// (a name in its own letter case first).
struct CustomFile {
    platform::UniqueFile file;
    bool siteWide = false;
};

CustomFile OpenCustomFile(const char* pageName, const char* suffix) {
    CustomFile found;
    const std::string directory = g_HTMLTargetDirectory;
    std::vector<platform::FindData> entries;
    if (!Listings().Get(directory, suffix, entries)) return found;
    auto open = [&](const std::string& name) {
        const platform::FindData* match = nullptr;
        for (const platform::FindData& entry : entries) {
            if ((entry.attributes & platform::kFileAttributeDirectory) != 0) continue;
            if (entry.name == name) {
                match = &entry;
                break;
            }
            if (!match && platform::EqualsNoCase(entry.name, name)) match = &entry;
        }
        if (match) found.file.reset(platform::OpenNative(directory + "\\" + match->name, "rb"));
        return found.file != nullptr;
    };
    if (open(std::string(pageName ? pageName : "") + suffix)) return found;
    found.siteWide = open(std::string("PX") + suffix);
    return found;
}

// Copies the custom file into the page.
void CopyCustomFile(FILE* file, std::ostream& out) {
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.write(chunk, std::streamsize(n));
}

}  // namespace

std::string_view LoadHtmlTemplate(int id) {
    for (size_t i = 0; i < kEmbeddedTemplateCount; ++i) {
        if (kEmbeddedTemplates[i].id == id) return {kEmbeddedTemplates[i].text, kEmbeddedTemplates[i].size};
    }
    return {};
}

const char* StreamHtmlTemplate(std::ostream* out, const char* position, int id, std::string& marker) {
    marker.clear();
    const std::string_view text = LoadHtmlTemplate(id);
    if (text.empty()) return nullptr;
    const char* end = text.data() + text.size();
    if (!position) position = text.data();
    if (position < text.data() || position >= end) return nullptr;
    const std::string_view rest(position, size_t(end - position));
    const size_t open = rest.find(kMarkerDelimiter);
    if (open == std::string_view::npos) {
        if (out) out->write(rest.data(), std::streamsize(rest.size()));
        return nullptr;
    }
    if (out) out->write(rest.data(), std::streamsize(open));
    const size_t nameStart = open + 2;
    size_t close = rest.find(kMarkerDelimiter, nameStart);
    if (close == std::string_view::npos) close = rest.size();
    marker.assign(rest.substr(nameStart, std::min(close - nameStart, kMarkerNameLimit)));
    const size_t after = std::min(close + 2, rest.size());
    return after >= rest.size() ? nullptr : position + after;
}

const char* FindHtmlHeaderEnd(const char* position, int id) {
    const std::string_view text = LoadHtmlTemplate(id);
    if (text.empty()) return nullptr;
    if (!position) position = text.data();
    const char* end = TemplateEnd(id);
    if (position < text.data() || position >= end) return nullptr;
    const std::string_view rest(position, size_t(end - position));
    const size_t found = rest.find(kHeaderEndMarker);
    if (found == std::string_view::npos) return nullptr;
    return position + found + std::strlen(kHeaderEndMarker);
}

std::string MakePageName(const char* name) {
    return std::string("Ulvar") + (name ? name : "");
}

int WritePageHeader(const char* pageName, const char* title, std::ostream& out) {
    const CustomFile header = OpenCustomFile(pageName, "-HEADER.htm");
    if (!header.file) return 0;
    CopyCustomFile(header.file.get(), out);
    if (header.siteWide) {
        out << "<p align=\"center\"><font face=\"Arial\" size=\"4\">" << HtmlEscape(title ? title : "")
            << "</font></p>\n";
    }
    return 1;
}

int WritePageFooter(const char* pageName, std::ostream& out) {
    const CustomFile footer = OpenCustomFile(pageName, "-FOOTER.htm");
    if (footer.file) {
        CopyCustomFile(footer.file.get(), out);
        return 1;
    }
    out << kBuiltInFooter;
    return 0;
}

int WriteGenericHeader(const char* pageName, const char* title, const char* descriptionTitle,
                       const char* descriptionText, std::ostream& out) {
    TemplateFiller filler(kTemplateGenericHeader, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "HTML-HEADER-START") {
            if (WritePageHeader(pageName, title, out)) filler.SkipBuiltInHeader();
        } else if (marker == "DESC_TITLE") {
            out << HtmlEscape(descriptionTitle ? descriptionTitle : "");
        } else if (marker == "DESC-TEXT") {
            out << HtmlEscape(descriptionText ? descriptionText : "");
        } else if (marker == "LOCALSERVER") {
            out << HtmlEscape(g_ComputerName);
        } else if (marker == "MONITOR") {
            out << kMonitorTitle;
        } else if (marker == "VERSION") {
            out << kPageVersion;
        }
    }
    return 1;
}

// ---- PageInMemory and PageFile --------------------------------------------------------------------

namespace {
thread_local PageInMemory* t_PagesInMemory = nullptr;  // the innermost first
thread_local uint64_t t_PagesMade = 0;
// The room of the thread's last page, kept for its next (up to kKeptPageBytes): a page then grows without
// an allocation of its size, which would be taken under the allocator's lock that other threads share.
thread_local std::string t_SparePage;
constexpr size_t kKeptPageBytes = 1024 * 1024;
}  // namespace

PageInMemory::PageInMemory(std::string pageFile)
    : pageFile_(std::move(pageFile)), serial_(++t_PagesMade), previous_(t_PagesInMemory) {
    t_PagesInMemory = this;
    text_.swap(t_SparePage);
    text_.clear();
}

PageInMemory::~PageInMemory() {
    t_PagesInMemory = previous_;
    if (text_.capacity() <= kKeptPageBytes && text_.capacity() > t_SparePage.capacity()) {
        text_.clear();
        t_SparePage.swap(text_);
    }
}

PageInMemory* PageInMemory::Current(const char* pageFile) {
    if (!pageFile) return nullptr;
    for (PageInMemory* page = t_PagesInMemory; page; page = page->previous_) {
        if (page->pageFile_ == pageFile) return page;
    }
    return nullptr;
}

uint64_t PageInMemory::CurrentSerial() {
    return t_PagesInMemory ? t_PagesInMemory->serial_ : 0;
}

const std::string* PageInMemory::Find(const char* pageFile) {
    const PageInMemory* page = Current(pageFile);
    return page && page->written_ ? &page->text_ : nullptr;
}

PageFile::PageFile(const char* path) : stream_(&buffer_) {
    if (PageInMemory* memory = PageInMemory::Current(path)) {
        memory->text_.clear();
        memory->written_ = true;
        buffer_.text = &memory->text_;
        return;
    }
    file_ = path ? platform::OpenNative(path, "w") : nullptr;
    buffer_.file = file_;
    if (!file_) stream_.setstate(std::ios::badbit);
}

PageFile::~PageFile() {
    Close();
}

bool PageFile::Close() {
    if (buffer_.text) {
        const bool ok = !stream_.bad();
        buffer_.text = nullptr;
        return ok;
    }
    if (!file_) return false;
    stream_.flush();
    bool ok = !stream_.bad() && std::ferror(file_) == 0;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    buffer_.file = nullptr;
    return ok;
}

PageFile::Buffer::int_type PageFile::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (text) {
        text->push_back(traits_type::to_char_type(c));
        return c;
    }
    if (!file || std::fputc(c, file) == EOF) return traits_type::eof();
    return c;
}

std::streamsize PageFile::Buffer::xsputn(const char* s, std::streamsize n) {
    if (text) {
        text->append(s, size_t(n));
        return n;
    }
    if (!file) return 0;
    return std::streamsize(std::fwrite(s, 1, size_t(n), file));
}

// ---- TemplateFiller --------------------------------------------------------------------------------

bool IsSessionMarker(const std::string& marker) {
    return marker == "SESSION" || marker == "SessionID" || marker == "Session";
}

bool TemplateFiller::Next(std::string& marker) {
    for (;;) {
        if (started_ && !position_) return false;
        started_ = true;
        position_ = StreamHtmlTemplate(&out_, position_, id_, marker);
        // The form token is the same on every page: written here, never seen by the builders.
        if (marker == kFormTokenFieldMarker) {
            out_ << FormTokenField();
        } else if (marker == kFormTokenLinkMarker) {
            out_ << FormTokenParameter();
        } else if (IsSessionMarker(marker)) {
            // The session id stays in the cookie.
        } else {
            return !marker.empty() || position_ != nullptr;
        }
    }
}

void TemplateFiller::SkipBuiltInHeader() {
    if (!position_) return;
    const char* after = FindHtmlHeaderEnd(position_, id_);
    if (after) position_ = after;
    // A template whose header end is its last text has nothing left to stream.
    if (after && after == TemplateEnd(id_)) position_ = nullptr;
}

void TemplateFiller::Finish() {
    std::string marker;
    while (Next(marker)) {
    }
}

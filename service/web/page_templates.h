// The HTML templates of the web pages and what every page builder shares: the streaming of a template
// from marker to marker, the page file as an output stream, the custom header and footer files of the
// web directory, and the generic page header.
//
// A template is built into the program (resources/templates, one file per id). A marker is a name between
// two pairs of "##"; a builder copies the template up to the next marker, writes that marker's content,
// and goes on. Every text from outside (settings, file and request values) is HTML-escaped by the builder
// that writes it; the custom header and footer files are the administrator's own markup and are copied
// as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

// Template ids.
inline constexpr int kTemplatePerformanceHistory = 113;
inline constexpr int kTemplateCurrentStatus = 126;
inline constexpr int kTemplateHome = 127;
inline constexpr int kTemplateLogon = 128;
inline constexpr int kTemplateGenericHeader = 135;

// One template as the build embeds it.
struct EmbeddedTemplate {
    int id;
    const char* text;
    size_t size;
};
extern const EmbeddedTemplate kEmbeddedTemplates[];
extern const size_t kEmbeddedTemplateCount;

// The text of template id; empty when there is none.
std::string_view LoadHtmlTemplate(int id);

// The longest marker name kept; longer names are cut.
inline constexpr size_t kMarkerNameLimit = 99;

// Writes template id from position (nullptr: its beginning) up to the next "##" into out (nothing when
// out is nullptr), puts the name up to the closing "##" into marker and returns the position after the
// marker; nullptr at the end of the template (the rest written, marker emptied). Never reads beyond the
// template.
const char* StreamHtmlTemplate(std::ostream* out, const char* position, int id, std::string& marker);
// The position just after "##HTML-HEADER-END##" in template id from position on; nullptr when none.
const char* FindHtmlHeaderEnd(const char* position, int id);

// Version text of the pages.
inline constexpr const char* kPageVersion = "4.6";
// The log module of the page builders.
inline constexpr const char* kPageModule = "kvPXSharedHTML";

// "Ulvar" followed by the name.
std::string MakePageName(const char* name);

// The custom header and footer files are found by their names in any letter case, as the platform's file
// system finds them ("UlvarPrintQ-HEADER.htm" for the page "ULVARPRINTQ").
//
// The custom header of the page (web directory: "<page>-HEADER.htm", else "PX-HEADER.htm") copied into
// the page; with the site-wide file also the title (plain text, escaped here), centred. 1 when a custom
// header was written, else 0.
int WritePageHeader(const char* pageName, const char* title, std::ostream& out);
// The custom footer ("<page>-FOOTER.htm", else "PX-FOOTER.htm"): 1; neither there: the built-in footer, 0.
int WritePageFooter(const char* pageName, std::ostream& out);
// Template 135 with the custom header rule; 1.
int WriteGenericHeader(const char* pageName, const char* title, const char* descriptionTitle,
                       const char* descriptionText, std::ostream& out);

// A page built in memory in place of its page file. While one lives, a PageFile opened on the same
// thread under its name writes into it instead of the file, and SendWebPageToClient sends it from there:
// the web worker builds every page this way, so no page file is written, read back and deleted.
class PageInMemory {
  public:
    explicit PageInMemory(std::string pageFile);
    ~PageInMemory();
    PageInMemory(const PageInMemory&) = delete;
    PageInMemory& operator=(const PageInMemory&) = delete;
    // Whether a builder has opened the page (and so wrote it here, not to the file).
    bool Written() const { return written_; }
    // The page built under that name on the calling thread; nullptr when none was.
    static const std::string* Find(const char* pageFile);
    // A number that tells the innermost page that lives on the calling thread from every other page of
    // the thread; 0 while none lives.
    static uint64_t CurrentSerial();

  private:
    friend class PageFile;
    static PageInMemory* Current(const char* pageFile);
    std::string pageFile_;
    std::string text_;
    bool written_ = false;
    uint64_t serial_ = 0;
    PageInMemory* previous_ = nullptr;
};

// The page file a builder writes (Windows-form path, created or overwritten, close-on-exec) as an
// output stream; in memory when a PageInMemory of that name lives on the thread.
class PageFile {
  public:
    explicit PageFile(const char* path);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    bool IsOpen() const { return file_ != nullptr || buffer_.text != nullptr; }
    std::ostream& out() { return stream_; }
    // Flushes and closes; false when anything could not be written.
    bool Close();

  private:
    class Buffer : public std::streambuf {
      public:
        FILE* file = nullptr;
        std::string* text = nullptr;

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
    };
    FILE* file_ = nullptr;
    Buffer buffer_;
    std::ostream stream_;
};

// The markers of the form token (common/form_token.h), which the filler writes itself: FORMTOKEN in each
// form (the hidden field; in a GET form after the fields whose order the page relies on), LINKTOKEN as
// the logout link's parameter ("hToken=..."). Both write nothing when no token is in scope.
inline constexpr const char* kFormTokenFieldMarker = "FORMTOKEN";
inline constexpr const char* kFormTokenLinkMarker = "LINKTOKEN";
// The markers of the session's cookie text in the logout links (SESSION, SessionID, Session), which the
// filler leaves empty: the session id goes to the browser in the cookie alone, never into a page or a
// link, where a script, the browser's history or a Referer header could take it.
bool IsSessionMarker(const std::string& marker);

// Fills a template, marker by marker: for each marker the handler writes its content and may move the
// position on (e.g. past the built-in header). Markers the handler does not know write nothing; the
// form-token and session markers are written by the filler and never handed to it.
class TemplateFiller {
  public:
    TemplateFiller(int id, std::ostream& out) : id_(id), out_(out) {}
    // Streams to the next marker; false at the end of the template.
    bool Next(std::string& marker);
    // Skips the rest of the built-in header (after a custom header was written).
    void SkipBuiltInHeader();
    // Streams the rest of the template.
    void Finish();

  private:
    int id_;
    std::ostream& out_;
    const char* position_ = nullptr;
    bool started_ = false;
};

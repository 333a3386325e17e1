// The installer brought into the updates folder over a scripted download
// host, on real files: reuse of a verified copy, the size and digest checks,
// the answer's host and status, progress pacing, storage failures, and that
// nothing of a failed download is left behind. Also the manifest request.
#include <gtest/gtest.h>

#include <mutex>

#include "corvent/base/crypto.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/update/installer_download.hpp"
#include "corvent/update/testing/test_signer.hpp"

namespace corvent::update {
namespace installer_download_test {
using crypto::sha256;
using crypto::to_hex;

using Clock = std::chrono::steady_clock;
// Both the download and the manifest tests pass this as the expected host. kUrl lies on it, so the
// host check passes unless a case changes final_url.
constexpr std::string_view kHost = "download.example";
const std::string kUrl = "https://download.example/files/quendara-1.0.26-setup.exe";

// Delivers a scripted reply's body in pieces, moving its clock between them.
class PieceTransport final : public http::HttpTransport {
public:
    // The defaults describe a good answer: status 200 from the requested address with no
    // Content-Length. A test changes just what its case is about.
    std::uint16_t status = 200;
    http::Headers headers;
    std::string final_url = kUrl;
    std::vector<std::string> pieces;
    std::chrono::milliseconds per_piece{100};
    bool fail_after_pieces = false;

    // Gives an error so that a download made through this call instead of send_to can't succeed.
    std::expected<http::Response, http::HttpError> send(http::Request, std::stop_token) override {
        return std::unexpected(http::HttpError::other(false, "not used"));
    }
    std::expected<http::Response, http::HttpError> send_to(http::Request request, const http::BodySink& sink,
                                                           std::stop_token) override {
        // Counted before anything can fail, so a request that ends in an error counts too.
        ++requests;
        (void)request;
        for (const auto& piece : pieces) {
            // The clock moves before the sink sees the piece, so the first piece arrives at 100 ms
            // and not at 0.
            now += per_piece;
            if (!sink(piece)) return std::unexpected(http::HttpError::cancelled(true, "sink stopped"));
        }
        // The stall comes after the pieces went out, so the receiver already holds bytes that it
        // has to clean up.
        if (fail_after_pieces) return std::unexpected(http::HttpError::timeout(true, "read stalled"));
        http::Response response;
        // Status, headers and final address become known only after the body went through the
        // sink. The code under test therefore has to discard bytes it already took when one of
        // them is wrong.
        response.status = status;
        response.headers = headers;
        // The result is used unchecked, so a test must set final_url to an address that parses.
        response.final_url = *Url::parse(final_url);
        return response;
    }

    int requests = 0;
    Clock::time_point now{};
};

// The system's file steps, with a write or the final rename made to fail.
class FailingOps final : public files::AtomicWriteOps {
public:
    // While these are empty the real file system does the work. Setting one makes just that step
    // fail with the given error.
    std::optional<OsError> write_error;
    std::optional<OsError> replace_error;

    std::expected<void, OsError> create_directories(const std::filesystem::path& folder) override {
        return files::system_write_ops().create_directories(folder);
    }
    std::expected<std::unique_ptr<files::TempFileHandle>, OsError> create_new(const std::filesystem::path& p) override {
        return files::system_write_ops().create_new(p);
    }
    std::expected<std::unique_ptr<files::TempFileHandle>, OsError> create_or_empty(
        const std::filesystem::path& path) override {
        // The real file is created first and only its handle is wrapped. A failed write thus
        // leaves a real file on disk, which left() shows if the download doesn't remove it.
        auto file = files::system_write_ops().create_or_empty(path);
        if (!file || !write_error) return file;
        return std::make_unique<FailingWrite>(std::move(*file), *write_error);
    }
    std::expected<void, OsError> replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Refuses before touching either path, so the finished source file is still there for the
        // download to remove.
        if (replace_error) return std::unexpected(*replace_error);
        return files::system_write_ops().replace(from, to);
    }
    void remove(const std::filesystem::path& path) override { files::system_write_ops().remove(path); }

private:
    // Fails the writes but passes flush and close on to the real handle, so the file is really
    // closed and can then be removed.
    class FailingWrite final : public files::TempFileHandle {
    public:
        FailingWrite(std::unique_ptr<files::TempFileHandle> inner, OsError error)
            : inner_(std::move(inner)), error_(std::move(error)) {}
        std::expected<void, OsError> write_all(std::span<const char>) override { return std::unexpected(error_); }
        std::expected<void, OsError> flush() override { return inner_->flush(); }
        void close() override { inner_->close(); }

    private:
        std::unique_ptr<files::TempFileHandle> inner_;
        OsError error_;
    };
};

// Describes a release whose digest and size match the given package. A size_override of 0 means
// the package's own length.
AcceptedRelease release_of(const std::string& package, std::uint64_t size_override = 0) {
    AcceptedRelease accepted;
    // check_release doesn't run here, so the parsed version and its text are both set by hand and
    // must name the same version.
    accepted.version = Version{1, 0, 26};
    accepted.release.version = "1.0.26";
    accepted.release.package.url = kUrl;
    accepted.release.package.sha256 = to_hex(sha256(package));
    accepted.release.package.size = size_override ? size_override : package.size();
    return accepted;
}

// Holds everything one download needs: its folder, transport, file steps and recorded progress. A
// test makes a new one for each case, so neither files nor request counts carry over.
struct DownloadRun {
    corvent::testing::TempDir dir;
    PieceTransport transport;
    FailingOps ops;
    std::vector<std::uint64_t> progress;

    std::expected<DownloadedInstaller, DownloadFailure> run(const AcceptedRelease& release) {
        // The updates folder is not created here, so the download has to cope with a missing one.
        // Its clock is the transport's, which moves only as pieces arrive, so the timing doesn't
        // depend on the machine.
        const InstallerDownload download{transport, ops, dir.path() / "updates", kHost,
                                         [this] { return transport.now; },
                                         [this](std::uint64_t done, std::uint64_t) { progress.push_back(done); }};
        return download_installer(download, release);
    }
    std::vector<std::string> left() const {
        // A folder that was never created counts the same as an empty one: nothing was left
        // behind.
        if (!std::filesystem::exists(dir.path() / "updates")) return {};
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "updates"))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted to make them comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// 3003 bytes. The distinct ending lets a test change one byte and keep the length, as "enD" does
// in the reuse test.
const std::string kPackage = std::string(3000, 'p') + "end";

// Each case starts from a good answer and spoils one thing. Failures of the answer itself are
// Network, a body that doesn't match the release is Verification, and a failed file step is
// Storage. In all of them the updates folder must end up empty.
TEST(InstallerDownload, FailsEveryBadAnswerAndLeavesNoFileBehind) {
    using Kind = DownloadFailure::Kind;
    struct Case {
        std::string name;
        std::function<void(PieceTransport&, FailingOps&)> set_up;
        Kind kind;
        // Set only for the storage cases, where the system's error code must come through
        // unchanged. The others expect no code.
        std::optional<std::uint32_t> code;
    };
    const std::vector<Case> cases = {
        {"redirect", [](PieceTransport& t, FailingOps&) { t.status = 302; t.pieces = {}; }, Kind::Network, {}},
        {"not found", [](PieceTransport& t, FailingOps&) { t.status = 404; t.pieces = {"gone"}; }, Kind::Network, {}},
        {"answer from another host",
         [](PieceTransport& t, FailingOps&) { t.final_url = "https://elsewhere.example/x.exe"; }, Kind::Network, {}},
        {"stall while reading", [](PieceTransport& t, FailingOps&) { t.fail_after_pieces = true; }, Kind::Network, {}},
        {"announced length differs",
         [](PieceTransport& t, FailingOps&) { t.headers = {{"Content-Length", "99"}}; }, Kind::Verification, {}},
        {"extra bytes", [](PieceTransport& t, FailingOps&) { t.pieces.push_back("x"); }, Kind::Verification, {}},
        {"short body", [](PieceTransport& t, FailingOps&) { t.pieces.pop_back(); }, Kind::Verification, {}},
        {"same size, other bytes",
         [](PieceTransport& t, FailingOps&) { t.pieces.back() = "END"; }, Kind::Verification, {}},
        {"disk full while writing",
         [](PieceTransport&, FailingOps& o) { o.write_error = os_error_from_code(112, "WriteFile"); }, Kind::Storage,
         112u},
        {"rename refused",
         [](PieceTransport&, FailingOps& o) { o.replace_error = os_error_from_code(5, "MoveFileExW"); }, Kind::Storage,
         5u},
    };
    for (const auto& c : cases) {
        DownloadRun run;
        // Three pieces of 1000, 1000 and 1003 bytes. One more "x" makes 3004 bytes, and dropping
        // the last piece leaves 2000, both different from the 3003 the release states.
        run.transport.pieces = {kPackage.substr(0, 1000), kPackage.substr(1000, 1000), kPackage.substr(2000)};
        // Runs after the pieces are in place, because several cases clear, extend or shorten them.
        c.set_up(run.transport, run.ops);
        const auto result = run.run(release_of(kPackage));
        // Has to stop the test on an unexpected success, since the checks below read error().
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name;
        EXPECT_EQ(result.error().os_code, c.code) << c.name;
        EXPECT_TRUE(run.left().empty()) << c.name << ": " << (run.left().empty() ? "" : run.left().front());
    }
}

TEST(InstallerDownload, StoresTheVerifiedInstallerUnderItsVersionName) {
    DownloadRun run;
    run.transport.pieces = {kPackage.substr(0, 1500), kPackage.substr(1500)};
    // The right length is announced here, so this also covers a Content-Length that agrees with
    // the release.
    run.transport.headers = {{"Content-Length", std::to_string(kPackage.size())}};
    const auto release = release_of(kPackage);
    const auto result = run.run(release);
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_FALSE(result->cached);
    EXPECT_EQ(result->path.filename().string(), "quendara-1.0.26-setup.exe");
    EXPECT_EQ(corvent::testing::read_text(result->path), kPackage);
    // Comparing the whole listing also proves that no temporary file stays beside the installer.
    EXPECT_EQ(run.left(), std::vector<std::string>{"quendara-1.0.26-setup.exe"});
}

// A file already in place is reused when its bytes match the release's digest, and is downloaded
// again otherwise. The digest's letter case must not matter.
TEST(InstallerDownload, ReusesAVerifiedCopyWithoutARequest) {
    struct Case {
        std::string name;
        std::string on_disk;
        bool upper_case_digest;
        bool reused;
    };
    const std::vector<Case> cases = {
        {"same bytes", kPackage, false, true},
        {"same bytes, digest in upper case", kPackage, true, true},
        {"one byte changed", std::string(3000, 'p') + "enD", false, false},
        {"shorter file", kPackage.substr(1), false, false},
    };
    for (const auto& c : cases) {
        DownloadRun run;
        std::filesystem::create_directories(run.dir.path() / "updates");
        // Stored under the very name the download gives its result, so that it is found as an
        // earlier copy.
        corvent::testing::write_text(run.dir.path() / "updates" / "quendara-1.0.26-setup.exe", c.on_disk);
        // A good answer is ready even where none should be fetched. A needless request would
        // therefore succeed, and shows only in the cached flag and the request count.
        run.transport.pieces = {kPackage};
        auto release = release_of(kPackage);
        if (c.upper_case_digest)
            for (auto& ch : release.release.package.sha256) ch = static_cast<char>(std::toupper(ch));
        const auto result = run.run(release);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->cached, c.reused) << c.name;
        EXPECT_EQ(run.transport.requests, c.reused ? 0 : 1) << c.name;
        // For the cases that aren't reused, this shows that the bad copy was replaced by the right
        // bytes.
        EXPECT_EQ(corvent::testing::read_text(result->path), kPackage) << c.name;
    }
}

TEST(InstallerDownload, ReportsProgressAtMostEveryQuarterSecondAndAtTheEnd) {
    DownloadRun run;
    const std::string package(1000, 'q');
    // With 100 bytes every 100 ms the byte count equals the clock in milliseconds. After the
    // report at 100, the pieces at 200 and 300 come too early for the 250 ms spacing, so 400 is
    // next. The piece at 1000 is both due and the last, and is reported once.
    for (int i = 0; i < 10; ++i) run.transport.pieces.push_back(package.substr(static_cast<std::size_t>(i) * 100, 100));
    run.transport.per_piece = std::chrono::milliseconds(100);
    const auto result = run.run(release_of(package));
    ASSERT_TRUE(result);
    // The first piece (the last report lies a second back), then every third
    // piece at 100 ms apiece, then the end.
    EXPECT_EQ(run.progress, (std::vector<std::uint64_t>{100, 400, 700, 1000}));
}

// A 200 answer with an empty body counts as a failed verification, not as a network failure, and
// leaves no file.
TEST(InstallerDownload, RefusesPackagesWhoseAnswerCarriesNoBytes) {
    DownloadRun run;
    run.transport.pieces = {};
    const auto result = run.run(release_of(kPackage));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadFailure::Kind::Verification);
    EXPECT_TRUE(run.left().empty());
}

// ---- the manifest request ----

std::string failure_name(const std::expected<std::optional<AcceptedRelease>, CheckFailure>& result) {
    // The result has two levels: a value without a release means the check worked but there is
    // nothing to offer.
    if (result) return *result ? "release" : "none";
    return "failure " + std::to_string(static_cast<int>(result.error()));
}

TEST(ReleaseFetch, AnswersByStatusAndBody) {
    update::testing::TestSigner signer;
    const auto keys = signer.only_trusted_as(kReleaseKeyId);
    // The digest and size belong to no real file. That is enough, because fetching the manifest
    // doesn't download the package.
    const json::Json release = {{"schema", 1},
                                {"brand", "quendara"},
                                {"version", "1.0.26"},
                                {"package", {{"url", kUrl}, {"sha256", std::string(64, 'b')}, {"size", 10}}}};
    const auto manifest = signer.envelope(release.dump(), kReleaseKeyId);
    const auto f = [](CheckFailure failure) { return "failure " + std::to_string(static_cast<int>(failure)); };
    struct Case {
        std::string name;
        http::testing::Scripted reply;
        std::string outcome;
    };
    std::vector<Case> cases;
    cases.push_back({"signed release", http::testing::Scripted::reply(200, manifest), "release"});
    cases.push_back({"no answer", http::testing::Scripted::fail(http::HttpError::connect("refused")),
                     f(CheckFailure::NoAnswer)});
    // A redirect counts as a bad status. The check for a single request below shows that it isn't
    // followed.
    cases.push_back({"redirect", http::testing::Scripted::redirect(302, "https://elsewhere/"),
                     f(CheckFailure::BadStatus)});
    cases.push_back({"server error", http::testing::Scripted::reply(503, "busy"), f(CheckFailure::BadStatus)});
    // One byte over the 65536 that a manifest may have.
    cases.push_back({"oversized body", http::testing::Scripted::reply(200, std::string(65537, ' ')),
                     f(CheckFailure::Malformed)});
    // Not const, because the scripted reply is moved out of the case.
    for (auto& c : cases) {
        http::testing::ScriptedTransport transport;
        transport.push(std::move(c.reply));
        const ReleaseCheck check{keys, kHost, Version{1, 0, 25}};
        EXPECT_EQ(failure_name(fetch_release(transport, check)), c.outcome) << c.name;
        // Checked for failures as well: each case sends exactly one request, with no retry, to the
        // brand's manifest on the given host and with a limit of 20 seconds.
        const auto sent = transport.requests();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].url, "https://download.example/manifest/quendara.json") << c.name;
        EXPECT_EQ(sent[0].timeout, std::chrono::milliseconds(20000)) << c.name;
    }
}

}  // namespace installer_download_test
}  // namespace corvent::update

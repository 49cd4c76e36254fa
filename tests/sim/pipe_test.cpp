// The real stand-in binary over real pipes: settings read from the folder it
// is launched from, replies written without waiting for more input, and
// the misbehaviour switches the shell's tests rely on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// A folder holding a link to the binary and a settings file of its own.
class SimFolder {
 public:
  explicit SimFolder(const std::string& settings) {
    // mkdtemp writes the unique name over the X's in place, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/brindle-sim-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::create_symlink(BRINDLE_RUNTIME_PATH, dir_ / "brindle-runtime");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // settings are complete on disk before a Child can start the binary.
    std::ofstream(dir_ / "brindle-runtime.settings") << settings;
  }
  ~SimFolder() {
    std::error_code ec;
    // The error_code overload reports trouble without throwing out of a destructor. remove_all
    // deletes the link itself and does not follow it, so the real binary stays.
    fs::remove_all(dir_, ec);
  }
  fs::path binary() const { return dir_ / "brindle-runtime"; }

 private:
  fs::path dir_;
};

// Owns one launched process and the test's ends of its three pipes. Output passes through buffer_,
// because a single read may bring several lines or only part of one.
class Child {
 public:
  Child(const fs::path& binary, std::vector<std::string> env = {"LANG=C.UTF-8"}) {
    int in[2], out[2], err[2];
    // O_CLOEXEC makes all six original descriptors vanish at exec. Otherwise the child would
    // inherit the write end of its own input and would not see the end after close_input().
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      // The copies dup2 makes do not carry the close-on-exec flag, so just descriptors 0, 1 and 2
      // live on in the new program.
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // This array is the child's whole environment; nothing of the test's own is inherited. It
      // holds pointers into `env`, and execve needs the closing null.
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      const std::string path = binary.string();
      char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
      execve(path.c_str(), argv, envp.data());
      // Reached only when execve fails. _exit skips the exit handlers and stream flushing of the
      // copied test process; wait_exit() then reports 127.
      _exit(127);
    }
    // The child's ends must be closed here too: while this process held out[1] or err[1], reads
    // would not see the end of the stream after the child is gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    close_input();
    // status_ is still -1 unless wait_exit() has reaped the child. The check avoids signalling a
    // pid that may already belong to another process, and it leaves no zombie when a test ends
    // early.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // ASSERT needs a function returning void, and on failure it leaves send() alone; the calling
  // test goes on.
  void send(const std::string& text) { ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size())); }
  // Resetting in_ to -1 makes a second call harmless, which the destructor relies on when a test
  // has already closed the input.
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Reads one line (line feed included), or what came before `limit` ran out.
  std::string line(std::chrono::milliseconds limit = 5000ms) {
    // One deadline covers the whole line, so output that trickles in does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto nl = buffer_.find('\n');
      // Buffered text is served before any read. When both replies to sim.twice arrive in one
      // chunk, the second call returns without touching the pipe.
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl + 1);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Time running out, the end of the stream and a read error look alike to the caller: the
      // leftover text is handed over and the buffer emptied. An empty string therefore means that
      // nothing came, not why.
      if (left <= 0ms || !fill(out_, buffer_, left)) {
        std::string partial;
        partial.swap(buffer_);
        return partial;
      }
    }
  }

  // Reads standard error until `n` bytes have come or it stays quiet.
  std::string stderr_bytes(std::size_t n) {
    std::string text;
    // The 5 s limit starts afresh for each chunk. The last chunk may carry the text past `n`, so a
    // size check on the result can also notice excess bytes.
    while (text.size() < n && fill(err_, text, 5000ms)) {
    }
    return text;
  }

  std::string all_stderr() {
    std::string text;
    // Stops at the end of the stream, or after 5 s of silence if some process still holds the
    // write end.
    while (fill(err_, text, 5000ms)) {
    }
    return text;
  }

  // True while some process holds the write end of the output: no end of
  // the stream within 100 ms.
  bool output_open() {
    pollfd p{out_, POLLIN, 0};
    // A timeout means open and quiet. A closed pipe makes poll return at once with a hang-up, and
    // the read below then yields 0, which gives false.
    if (poll(&p, 1, 100) <= 0) return true;
    char chunk[1 << 16];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    // Bytes met while checking are kept, so a later line() still returns them.
    if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    return n > 0;
  }

  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // A signal is mapped to 128 plus its number, as shells do: SIGKILL (9) gives 137. The result
    // is never negative, which marks the child as reaped for the destructor.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  // One wait and at most one read of up to 65536 bytes. False covers a timeout, an error and the
  // end of the stream.
  static bool fill(int fd, std::string& into, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char chunk[1 << 16];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
  std::string buffer_;
};

const std::string kProbe = R"({"args":{},"id":"__launch_probe","op":"app.info"})"
                           "\n";

TEST(SimPipes, RepliesComeWithoutClosingTheInput) {
  // An empty `replies` marks the case whose request has no line feed: its answer is expected only
  // after the input is closed.
  struct Case {
    std::string settings;
    std::string request;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"", kProbe,
       {R"({"id":"__launch_probe","ok":true,"result":{"version":"0.3.1","channel":"preview","signatureState":"UNSIGNED"}})"
        "\n"}},
      {"probe=MANIFEST_SIGNATURE_INVALID", kProbe,
       {R"({"id":"__launch_probe","ok":false,"reasonCode":"MANIFEST_SIGNATURE_INVALID"})"
        "\n"}},
      {"crlf=1", "{\"id\":\"c\",\"op\":\"update.status\",\"args\":{}}\r\n",
       {R"({"id":"c","ok":true,"result":{"state":"DISABLED","downloadPage":"https://get.brindlecrew.example/desktop/"}})"
        "\r\n"}},
      {"", R"({"id":"u","op":"no.such.op","args":{}})"
           "\n",
       {R"({"id":"u","ok":false,"reasonCode":"UNKNOWN_OP"})"
        "\n"}},
      // Lines that cannot be answered are skipped; the next one is answered.
      {"", "not json\n[]\n{\"id\":7,\"op\":\"app.info\"}\n{\"id\":\"n\",\"op\":\"login.status\"}\n",
       {R"({"id":"n","ok":true,"result":{"state":"NO_KEY"}})"
        "\n"}},
      {"mode=echo", "{\"id\":\"e\\u00e9\",\"op\":\"x\",\"args\":{\"a\":[1,\"\xe5\xad\x97\"]}}\n",
       {"{\"id\":\"e\\u00e9\",\"ok\":true,\"result\":{\"a\":[1,\"\xe5\xad\x97\"]}}\n"}},
      {"mode=echo", R"({"id":"e","op":"x"})",  // the last line may lack its line feed: answered at the end
       {}},
      {"", R"({"id":"t","op":"sim.twice"})"
           "\n",
       {R"({"id":"t","ok":true,"result":{"copy":1}})"
        "\n",
        R"({"id":"t","ok":true,"result":{"copy":2}})"
        "\n"}},
      {"", R"({"id":"g","op":"sim.garbage"})"
           "\n",
       {"brindle-runtime: this line is a log message, not JSON\n", R"({"id":"g","ok":true,"result":{}})"
                                                                   "\n"}},
      {"", R"({"id":"s","op":"sim.unknownId"})"
           "\n",
       {R"({"id":"sim-stray-1","ok":true,"result":{}})"
        "\n"}},
      {"", R"({"id":"b","op":"sim.nonUtf8"})"
           "\n",
       {"{\"id\":\"b\",\"ok\":true,\"result\":\"\xff\xfe\xc3\"}\n"}},
      // A log line in GBK, then the answer; and an empty write before one.
      {"", R"({"id":"k","op":"sim.codePage"})"
           "\n",
       {"brindle-runtime: \xc6\xf4\xb6\xaf\xcd\xea\xb3\xc9\n", R"({"id":"k","ok":true,"result":{}})"
                                                                 "\n"}},
      {"", R"({"id":"z","op":"sim.emptyWrite"})"
           "\n",
       {R"({"id":"z","ok":true,"result":{}})"
        "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings + " | " + c.request);
    // Declared before the child, so it is destroyed after it: the process is gone before its
    // folder is removed.
    SimFolder folder(c.settings);
    Child child(folder.binary());
    child.send(c.request);
    // The input is still open here. A reply held back until the end of input would run into
    // line()'s limit and compare as an empty string.
    for (const auto& expected : c.replies) EXPECT_EQ(child.line(), expected);
    if (c.replies.empty()) {
      EXPECT_EQ(child.line(300ms), "");  // nothing before the end of input
      child.close_input();
      EXPECT_EQ(child.line(), R"({"id":"e","ok":true,"result":{}})"
                              "\n");
    }
    child.close_input();
    EXPECT_EQ(child.line(), "");  // nothing more
    EXPECT_EQ(child.wait_exit(), 0);
  }
}

TEST(SimPipes, SilenceDelayAndCrash) {
  {
    // never=1 leaves requests unanswered but still answers the probe.
    SimFolder folder("never=1");
    Child child(folder.binary());
    child.send(R"({"id":"q","op":"login.status"})"
               "\n" +
               kProbe);
    // The request with id q was sent first, yet the first line to arrive is the probe's answer.
    EXPECT_NE(child.line().find("__launch_probe"), std::string::npos);
    EXPECT_EQ(child.line(300ms), "");
  }
  {
    // A late reply is not there early, and arrives; an answer sent meanwhile is not held up.
    SimFolder folder("probe=silent");
    Child child(folder.binary());
    child.send(kProbe + R"({"id":"late","op":"sim.late","args":{"ms":1500}})"
                        "\n");
    // The late reply is due after 1500 ms, so 300 ms of silence covers both it and the unanswered
    // probe. The next request then overtakes it.
    EXPECT_EQ(child.line(300ms), "");
    child.send(R"({"id":"now","op":"login.status"})"
               "\n");
    EXPECT_NE(child.line().find(R"("id":"now")"), std::string::npos);
    EXPECT_EQ(child.line(), R"({"id":"late","ok":true,"result":{}})"
                            "\n");
  }
  {
    SimFolder folder("");
    Child child(folder.binary());
    child.send(R"({"id":"a","op":"login.status"})"
               "\n"
               R"({"id":"x","op":"sim.crash"})"
               "\n"
               R"({"id":"b","op":"login.status"})"
               "\n");
    EXPECT_NE(child.line().find(R"("id":"a")"), std::string::npos);
    // All three requests were written at once; a reply to b would show up here if the process had
    // outlived sim.crash.
    EXPECT_EQ(child.line(), "");
    EXPECT_EQ(child.wait_exit(), 3);
  }
}

TEST(SimPipes, OrphanExitsWhileItsCopyHoldsTheStreams) {
  SimFolder folder("");
  Child child(folder.binary());
  const auto start = std::chrono::steady_clock::now();
  child.send(R"({"id":"a","op":"login.status"})"
             "\n"
             R"({"id":"x","op":"sim.orphan","args":{"ms":1500}})"
             "\n");
  EXPECT_NE(child.line().find(R"("id":"a")"), std::string::npos);
  EXPECT_EQ(child.wait_exit(), 3);
  // The copy keeps the streams for 1500 ms, so an exit within 1000 ms shows that the launched
  // process did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  // The copy holds the output open (no end yet), then lets it go.
  EXPECT_EQ(child.line(300ms), "");
  // line() cannot tell silence from the end of the stream, so output_open() settles it.
  EXPECT_TRUE(child.output_open());
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(child.output_open());
}

TEST(SimPipes, BlobEnvironmentAndStderr) {
  SimFolder folder("stderr_bytes=100000\ncrlf=1");
  Child child(folder.binary(), {"LANG=C.UTF-8", "ONLY_THIS=a=b", "EMPTY="});
  // Drained before any request is sent: 100000 bytes exceed the usual 64 KiB pipe buffer on Linux,
  // so the writer can block until someone reads.
  EXPECT_EQ(child.stderr_bytes(100000).size(), 100000u);
  // 3145745 bytes, far more than one 65536-byte read and no multiple of it, so line() must join
  // many chunks.
  constexpr std::size_t kBlob = 3 * 1024 * 1024 + 17;
  child.send(R"({"id":"blob","op":"sim.blob","args":{"bytes":)" + std::to_string(kBlob) +
             "}}\n"
             R"({"id":"env","op":"sim.env"})"
             "\n");
  const std::string blob = child.line();
  // The requested size counts the reply without its line ending; crlf=1 adds the two extra bytes.
  ASSERT_EQ(blob.size(), kBlob + 2);
  EXPECT_EQ(blob.substr(blob.size() - 5), "x\"}\r\n");
  EXPECT_EQ(Json::parse(blob)["id"], "blob");

  const Json env = Json::parse(child.line())["result"];
  // Equality proves that no other variable leaked in. ONLY_THIS must be split at its first equals
  // sign, and EMPTY must be present with an empty value.
  EXPECT_EQ(env, Json({{"LANG", "C.UTF-8"}, {"ONLY_THIS", "a=b"}, {"EMPTY", ""}}));
  child.close_input();
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(child.all_stderr(), "");  // nothing beyond the requested bytes
}

}  // namespace

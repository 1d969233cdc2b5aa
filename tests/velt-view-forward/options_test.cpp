// The forwarding options on velt-view's command line.
#include <gtest/gtest.h>

#include "options.h"

namespace veltview {
namespace {

// Takes the arguments by value, so a test can pass a braced list or the vector of a table row.
bool Parse(std::vector<std::string> args, Options &o, std::string &error) { return ParseOptions(args, o, error); }

// Runs each URL through --forward and checks how it is taken apart, then that the options not
// given have their defaults. The rows cover the three schemes, the lowest and highest port, an
// underscore in a host name and an IPv6 address.
TEST(ForwardOptions, CollectorsThatAreUnderstood) {
    struct Case {
        const char *url;
        ForwardTransport transport;
        const char *host;
        uint16_t port;
    } cases[] = {
        {"tcp://127.0.0.1:514", ForwardTransport::Tcp, "127.0.0.1", 514},
        {"udp://logs.example.org:65535", ForwardTransport::Udp, "logs.example.org", 65535},
        {"tcp://[::1]:1", ForwardTransport::Tcp, "::1", 1},
        {"udp://collector_2:6514", ForwardTransport::Udp, "collector_2", 6514},
        {"tls://logs.example.org:6514", ForwardTransport::Tls, "logs.example.org", 6514},
    };
    for (const Case &c : cases) {
        // A new Options for each row, so the defaults checked below cannot come from the row
        // before.
        Options o;
        std::string error;
        ASSERT_TRUE(Parse({"--forward", c.url}, o, error)) << c.url << ": " << error;
        EXPECT_TRUE(o.forward.enabled);
        EXPECT_EQ(o.forward.transport, c.transport) << c.url;
        EXPECT_EQ(o.forward.host, c.host);
        EXPECT_EQ(o.forward.port, c.port);
        // The URL is kept as it was typed, brackets included.
        EXPECT_EQ(o.forward.url, c.url);
        EXPECT_FALSE(o.forward.quiet);
        EXPECT_EQ(o.forward.facility, 1u);
        EXPECT_EQ(o.forward.buffer, 65536u);
        EXPECT_EQ(o.forward.drainMs, 2000u);
        EXPECT_EQ(o.forward.tlsCa, "");
    }
}

TEST(ForwardOptions, TheRestOfTheForwardingOptions) {
    Options o;
    std::string error;
    // Mixes the two ways to give a value, "--name=value" and "--name value", and ends with --json
    // to show that an option outside forwarding can stand beside them. A drain time of 0 is the
    // lowest value allowed and must not be taken for a missing one.
    ASSERT_TRUE(Parse(
        {"--forward=udp://h:9", "--quiet", "--facility", "local7", "--forward-buffer=10", "--drain-ms", "0", "--json"},
        o, error))
        << error;
    EXPECT_TRUE(o.forward.quiet);
    // The local facilities start at 16, so local7 is 16 + 7 = 23.
    EXPECT_EQ(o.forward.facility, 23u);
    EXPECT_EQ(o.forward.buffer, 10u);
    EXPECT_EQ(o.forward.drainMs, 0u);
    // The first element names std::pair so that the type of the list can be deduced; the others
    // are converted to it. Names and plain numbers must both work, up to 23, the highest facility.
    for (auto [name, number] : {std::pair{"kern", 0u}, {"daemon", 3u}, {"local0", 16u}, {"12", 12u}, {"23", 23u}}) {
        // Parses into the same Options again, which already holds a collector. That must succeed:
        // a second --forward is an error only within one command line.
        ASSERT_TRUE(Parse({"--forward", "tcp://h:1", "--facility", name}, o, error)) << name;
        EXPECT_EQ(o.forward.facility, number) << name;
    }
    // The test makes none of these files, so parsing has to keep the names without opening them.
    // The certificate and its key are given together, as one without the other is refused.
    Options tls;
    ASSERT_TRUE(Parse({"--forward", "tls://h:6514", "--tls-ca", "ca.pem", "--tls-cert=me.pem", "--tls-key", "me.key"},
                      tls, error))
        << error;
    EXPECT_EQ(tls.forward.tlsCa, "ca.pem");
    EXPECT_EQ(tls.forward.tlsCert, "me.pem");
    EXPECT_EQ(tls.forward.tlsKey, "me.key");
}

// Each row is a command line that must be refused, with the full text of its error. The ports 0
// and 65536 lie just outside the range, and 123456789012 does not fit in 32 bits, so it must be
// reported with all its digits and not wrapped to a smaller number. The "-1" after --drain-ms must
// be read as its value, not as another option.
TEST(ForwardOptions, WrongCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--forward", "tcp://host"}, "--forward \"tcp://host\": no port (tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT)"},
        {{"--forward", "udp://host:"}, "--forward \"udp://host:\": no port (tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT)"},
        {{"--forward", "tcp://[::1]"}, "--forward \"tcp://[::1]\": no port (tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT)"},
        {{"--forward", "tcp://host:0"}, "--forward \"tcp://host:0\": the port 0 is out of range (1 to 65535)"},
        {{"--forward", "tcp://host:65536"},
         "--forward \"tcp://host:65536\": the port 65536 is out of range (1 to 65535)"},
        {{"--forward", "tcp://host:123456789012"},
         "--forward \"tcp://host:123456789012\": the port 123456789012 is out of range (1 to 65535)"},
        {{"--forward", "tcp://host:5x"}, "--forward \"tcp://host:5x\": the port \"5x\" is not a number"},
        {{"--forward", "http://host:80"}, "--forward \"http://host:80\": unknown scheme \"http\" (tcp, tls or udp)"},
        {{"--forward", "host:514"},
         "--forward \"host:514\": the collector must be given as tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT"},
        {{"--forward", "tcp://:514"}, "--forward \"tcp://:514\": no host (tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT)"},
        {{"--forward", "tcp://a b:514"},
         "--forward \"tcp://a b:514\": the host \"a b\" holds a character that no host name has"},
        {{"--forward", "tcp://[::1:514"}, "--forward \"tcp://[::1:514\": an IPv6 address needs its closing ]"},
        {{"--forward", "tcp://a:1", "--forward", "tcp://b:2"}, "only one --forward"},
        {{"--forward"}, "option --forward needs a value"},
        {{"--quiet"}, "--quiet, --facility, --forward-buffer, --drain-ms and the --tls- options need --forward"},
        {{"--drain-ms", "5"}, "--quiet, --facility, --forward-buffer, --drain-ms and the --tls- options need --forward"},
        {{"--tls-ca", "ca.pem"},
         "--quiet, --facility, --forward-buffer, --drain-ms and the --tls- options need --forward"},
        {{"--forward", "tcp://a:1", "--tls-ca", "ca.pem"}, "--tls-ca, --tls-cert and --tls-key need a tls:// collector"},
        {{"--forward", "tls://a:1", "--tls-cert", "me.pem"}, "--tls-cert and --tls-key go together"},
        {{"--forward", "tls://a:1", "--tls-ca="}, "--tls-ca: FILE must not be empty"},
        {{"--forward", "tcp://a:1", "--quiet=yes"}, "option --quiet takes no value"},
        {{"--forward", "tcp://a:1", "--facility", "local8"},
         "--facility \"local8\": not a facility (user, daemon, local0 to local7, ... or 0 to 23)"},
        {{"--forward", "tcp://a:1", "--facility", "24"},
         "--facility \"24\": not a facility (user, daemon, local0 to local7, ... or 0 to 23)"},
        {{"--forward", "tcp://a:1", "--forward-buffer", "0"},
         "--forward-buffer \"0\": N must be a whole number from 1 to 16777216"},
        {{"--forward", "tcp://a:1", "--drain-ms", "-1"},
         "--drain-ms \"-1\": MS must be a whole number from 0 to 3600000"},
    };
    for (const Case &c : cases) {
        Options o;
        std::string error;
        // The label is only the first argument, "--forward" in many rows, so each row needs at
        // least one argument.
        EXPECT_FALSE(Parse(c.args, o, error)) << c.args[0];
        // Compares the whole text, so a new scheme or a changed limit in a message means changing
        // the rows that quote it.
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace veltview

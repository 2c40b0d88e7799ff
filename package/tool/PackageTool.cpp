/*
 * Runs one package-tool command and turns its outcome into an exit code. RunPackageTool takes off
 * the command name and hands the remaining arguments to a handler, which writes results to out and
 * problems to err. The info and verify commands read a package and let the parser judge it, while
 * build and demo produce one and share the same writing step. Malformed arguments give
 * toolUsageError together with the usage text; a file or package that fails gives toolFailure.
 */
#include "PackageTool.h"

#include <memory>

#include "DemoPackage.h"
#include "FileAccess.h"
#include "FirmwarePackage.h"
#include "PackageDiagnosis.h"
#include "PackageReport.h"
#include "ToolArguments.h"

namespace updater::packaging {

namespace {

// Adjacent literals join into one string, so the synopsis of build is a single line although it
// spans two literals. The slots, number forms and limits named here are enforced by the parsing
// code and must be changed together with it.
constexpr const char* usageText =
    "usage:\n"
    "  package-tool info FILE [--boot-tag XXXXXXXX]\n"
    "      print the header, directory, sections with their checksums, validity and\n"
    "      the update plan for the given boot tag (8 hex digits, default 00000000)\n"
    "  package-tool verify FILE\n"
    "      exit 0 when FILE is a valid package; otherwise exit 1 naming the first failure\n"
    "  package-tool build --out FILE --version N --section SLOT:PAYLOADFILE:FLASHADDR"
    "[:FLASHLEN[:CHECKEDLEN]] ...\n"
    "      make a package from payload files; SLOT is 0 to 7 or INFO, BOOT, PRST, FILE,\n"
    "      MAIN; numbers are decimal or 0x hex; FLASHLEN and CHECKEDLEN default to the\n"
    "      payload length; sections are laid out in the order given; flash ranges\n"
    "      must end by 0x7FFFFFFF and must not overlap, or nothing is written\n"
    "  package-tool demo --out FILE\n"
    "      write the stand-in package the updater embeds by default\n";

// Returns the exit code so that a handler can report a problem and leave in one statement.
int Usage(std::ostream& err, const std::string& problem) {
    err << "package-tool: " << problem << "\n" << usageText;
    return toolUsageError;
}

// Succeeds only for a valid package, but the report is printed for an invalid one as well, so the
// output stays useful when the exit code is 1.
int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    BootTag bootTag{};
    // The option is accepted only after FILE. With "--boot-tag 00000000 FILE" there are three
    // arguments too, but args[1] is the tag, so the call ends in the usage error below.
    if (args.size() == 3 && args[1] == "--boot-tag") {
        const auto tag = ParseBootTag(args[2]);
        if (!tag) return Usage(err, "--boot-tag needs exactly 8 hex digits");
        bootTag = *tag;
    } else if (args.size() != 1) {
        return Usage(err, "info takes FILE and optionally --boot-tag XXXXXXXX");
    }
    const FileContents file = ReadWholeFile(args[0], imageBufferSize);
    if (!file.ok()) {
        err << "package-tool: " << file.error << "\n";
        return toolFailure;
    }
    const std::int32_t result = PrintPackageInfo(out, args[0], file.bytes, bootTag);
    return result == packageValid ? toolSuccess : toolFailure;
}

int Verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1) return Usage(err, "verify takes exactly one FILE");
    const FileContents file = ReadWholeFile(args[0], imageBufferSize);
    if (!file.ok()) {
        err << "package-tool: " << args[0] << " is not a valid package: " << file.error << "\n";
        return toolFailure;
    }
    // Validity comes from the parser; the walk only puts the reason in words.
    // No device is at hand, so the package is parsed with two boot tags that
    // differ in every byte: one of them selects a BOOT section whatever its
    // last four bytes, so its checksum is always checked.
    auto parser = std::make_unique<FirmwarePackage>();
    // Both passes must succeed, and the first refusal ends the command. One parser object serves
    // both, parsing the same bytes again with the other tag.
    for (const BootTag& bootTag :
         {BootTag{0x00, 0x00, 0x00, 0x00}, BootTag{0xFF, 0xFF, 0xFF, 0xFF}}) {
        const std::int32_t result =
            parser->parse(file.bytes.data(), file.bytes.size(), MakePackageExpectations(bootTag));
        if (result != packageValid) {
            // The walk runs only after a refusal and with the tag of the failing pass, so the
            // reason belongs to the parse that failed.
            const std::string reason = DiagnosePackage(file.bytes, bootTag).firstFailure;
            err << "package-tool: " << args[0] << " is not a valid package: "
                << (reason.empty() ? "rejected by the parser" : reason) << "\n";
            return toolFailure;
        }
    }
    // The version code is read from the parser after its second successful parse.
    out << args[0] << ": valid package, versionCode " << unsigned{parser->getVersionCode()} << "\n";
    return toolSuccess;
}

// Shared last step of build and demo. A package that could not be built is reported before the
// path is touched, so WriteWholeFile is not called for it.
int WritePackage(const std::string& path, const BuiltPackage& built, std::ostream& out,
                 std::ostream& err) {
    if (!built.ok()) {
        err << "package-tool: " << built.error << "\n";
        return toolFailure;
    }
    // WriteWholeFile reports failure through a non-empty text; an empty one means the file was
    // written.
    if (const std::string error = WriteWholeFile(path, built.bytes); !error.empty()) {
        err << "package-tool: " << error << "\n";
        return toolFailure;
    }
    out << "wrote " << path << " (" << built.bytes.size() << " bytes)\n";
    return toolSuccess;
}

// Works in two stages: first all options are parsed and checked, then the payload files are read.
// A usage error is therefore reported before any payload is opened.
int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string outPath;
    std::optional<std::uint32_t> version;
    std::vector<SectionArgument> sectionArgs;
    // Options come as name and value pairs, hence the step of two. With "--out a.bin --version"
    // the index 2 has no partner and the loop reports the missing value.
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return Usage(err, args[i] + " needs a value");
        const std::string& value = args[i + 1];
        if (args[i] == "--out") {
            // A repeated --out or --version replaces the earlier value, whereas each --section
            // adds to the list.
            outPath = value;
        } else if (args[i] == "--version") {
            version = ParseNumber(value);
            // The version must fit the single byte it is cast to below; 256 would otherwise become
            // 0.
            if (!version || *version > 255) return Usage(err, "--version must be 0 to 255");
        } else if (args[i] == "--section") {
            std::string error;
            const auto section = ParseSectionArgument(value, error);
            if (!section) return Usage(err, error);
            // Command-line order is kept here and in the loop below, as it decides the layout of
            // the sections.
            sectionArgs.push_back(*section);
        } else {
            return Usage(err, "unknown option " + args[i]);
        }
    }
    // Required options are checked after the loop because they may come in any order. An empty
    // --out value counts as missing.
    if (outPath.empty()) return Usage(err, "build needs --out FILE");
    if (!version) return Usage(err, "build needs --version N");
    if (sectionArgs.empty()) return Usage(err, "build needs at least one --section");

    PackageSource source;
    source.versionCode = static_cast<std::uint8_t>(*version);
    for (const SectionArgument& arg : sectionArgs) {
        FileContents payload = ReadWholeFile(arg.payloadFile, imageBufferSize);
        // One unreadable payload ends the build before anything is written.
        if (!payload.ok()) {
            err << "package-tool: " << payload.error << "\n";
            return toolFailure;
        }
        // The bytes are moved, so payload must not be used after this. Lengths left out on the
        // command line are passed on as empty optionals rather than filled in here.
        source.sections.push_back({arg.slot, std::move(payload.bytes), arg.flashAddress,
                                   arg.flashLength, arg.checkedLength});
    }
    return WritePackage(outPath, BuildPackage(source), out, err);
}

int Demo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2 || args[0] != "--out") return Usage(err, "demo takes --out FILE");
    return WritePackage(args[1], MakeDemoPackage(), out, err);
}

}  // namespace

int RunPackageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return Usage(err, "no command given");
    const std::string& command = args[0];
    // Stepping past the first element relies on the check for an empty list above.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "info") return Info(rest, out, err);
    if (command == "verify") return Verify(rest, out, err);
    if (command == "build") return Build(rest, out, err);
    if (command == "demo") return Demo(rest, out, err);
    // Asked-for help goes to out with success, unlike the usage text after an error, which goes to
    // err. Further arguments are ignored.
    if (command == "help" || command == "--help" || command == "-h") {
        out << usageText;
        return toolSuccess;
    }
    return Usage(err, "unknown command " + command);
}

}  // namespace updater::packaging

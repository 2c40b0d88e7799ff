/*
 * Prints a text report on one package held in memory. The bytes are examined twice: the diagnosis
 * supplies the header, directory and section details and the wording of a refusal, while the
 * parser's result alone decides the verdict. Details come before the verdict and are printed for a
 * refused package too, provided its header fits. The plan comes last and only after a successful
 * parse, because it is built from the sections that the parser holds.
 */
#include "PackageReport.h"

#include <iomanip>
#include <memory>

#include "FirmwarePackage.h"
#include "PackageDiagnosis.h"
#include "UpdatePlan.h"

namespace updater::packaging {

namespace {

using namespace packageLayout;

// Each byte is cut from a longer hex text: Hex32 gives 0x and eight digits, so substr(8) keeps the
// last two. The byte 0x0A becomes 0x0000000A and then 0A, which keeps leading zeros and a fixed
// two digits per byte.
std::string BootTagText(const BootTag& bootTag) {
    std::string text;
    for (std::uint8_t byte : bootTag) text += Hex32(byte).substr(8);
    return text;
}

// Reads at fixed offsets without a size check, so the caller must first have seen headerInPackage
// set.
void PrintHeader(std::ostream& out, std::span<const std::uint8_t> package) {
    out << "header text: " << QuoteBytes(package.data(), headerTextLength) << "\n"
        << "presentMask: 0x" << Hex32(package[presentMaskOffset]).substr(8) << "\n"
        << "versionCode: " << unsigned{package[versionCodeOffset]} << "\n";
}

void PrintDirectory(std::ostream& out, const PackageDiagnosis& diagnosis) {
    out << "directory:\n"
        << "  entry  shortName  sectionOffset  sectionLength  flashAddress  flashLength  present\n";
    // Rows are printed for absent entries as well, so the row number is the slot number.
    for (std::size_t i = 0; i < diagnosis.entries.size(); ++i) {
        const EntryView& entry = diagnosis.entries[i];
        out << "  " << i << "      ";
        if (!entry.inPackage) {
            out << "(past the end of the package)\n";
            continue;
        }
        // setw pads only the next item, here the quoted name, while left stays in force until
        // right resets it. The width is a minimum: a name that grows past 11 characters through
        // escaping shifts the rest of its row.
        out << std::left << std::setw(11)
            << QuoteBytes(entry.shortName.data(), entry.shortName.size()) << std::right
            << Hex32(entry.sectionOffset) << "     " << Hex32(entry.sectionLength) << "     "
            << Hex32(entry.flashAddress) << "    " << Hex32(entry.flashLength) << "   "
            << (entry.present ? "yes" : "no") << "\n";
    }
}

void PrintSections(std::ostream& out, const PackageDiagnosis& diagnosis) {
    out << "sections:\n";
    if (diagnosis.sections.empty()) out << "  (none present)\n";
    for (const SectionView& section : diagnosis.sections) {
        out << "  " << SlotLabel(section.slot) << ": ";
        // The remaining fields are printed only for a section that lies wholly in the package;
        // otherwise the row ends here.
        if (!section.inPackage) {
            out << "section does not lie within the package\n";
            continue;
        }
        out << "name " << QuoteBytes(section.name.data(), section.name.size()) << ", checkedLength "
            << section.checkedLength << ", checksum expected " << Hex32(section.expectedSum)
            << " computed ";
        // computedSum counts only when summed is set. Without this test a section that was never
        // summed would show its initial 0 as a mismatch.
        if (section.summed) {
            out << Hex32(section.computedSum) << ": "
                << (section.computedSum == section.expectedSum ? "match" : "MISMATCH");
        } else {
            out << "-- (checkedLength exceeds the payload)";
        }
        if (!section.selected) out << "; not selected: its last four bytes equal the boot tag";
        out << "\n";
    }
}

// A plan row carries no slot number, so the slot is recovered by comparing the row's imageOffset
// with the file offsets of the selected sections. The index in the span is the slot, and the first
// match wins.
std::string SectionOfRow(const PlanStep& row, std::span<const PackageSection> sections) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].selected == 1 && sections[i].fileOffset == row.imageOffset) {
            return SlotLabel(i);
        }
    }
    return "?";
}

// Needs a parser whose last parse succeeded. Empty rows are skipped but keep their number, so the
// printed row numbers can have gaps. stepCount is what buildUpdatePlan returned, not a count of
// the lines printed here.
void PrintPlan(std::ostream& out, const FirmwarePackage& parser, const BootTag& bootTag) {
    UpdatePlan plan;
    const int stepCount = buildUpdatePlan(parser.getSections(), plan);
    out << "plan for boot tag " << BootTagText(bootTag) << ":\n";
    for (std::size_t row = 0; row < plan.size(); ++row) {
        const PlanStep& step = plan[row];
        if (step.kind == planStepEmpty) continue;
        out << "  row " << row << ": " << (step.kind == planStepErase ? "erase" : "write") << " "
            << SectionOfRow(step, parser.getSections()) << ", flashAddress "
            << Hex32(step.flashAddress) << ", flashLength " << step.flashLength << ", imageOffset "
            << step.imageOffset << ", payloadLength " << step.payloadLength << "\n";
    }
    out << "stepCount: " << stepCount << "\n";
}

}  // namespace

std::int32_t PrintPackageInfo(std::ostream& out, const std::string& name,
                              std::span<const std::uint8_t> package, const BootTag& bootTag) {
    const PackageDiagnosis diagnosis = DiagnosePackage(package, bootTag);
    auto parser = std::make_unique<FirmwarePackage>();
    const std::int32_t result =
        parser->parse(package.data(), package.size(), MakePackageExpectations(bootTag));

    out << "package: " << name << " (" << package.size() << " bytes)\n";
    // PrintHeader reads fixed offsets, so a package too short for its header goes straight to the
    // verdict.
    if (diagnosis.headerInPackage) {
        PrintHeader(out, package);
        PrintDirectory(out, diagnosis);
        PrintSections(out, diagnosis);
    }
    if (result == packageValid) {
        out << "validity: valid (parse returned 0)\n";
        PrintPlan(out, *parser, bootTag);
    } else {
        // The walk can come back without a reason although the parser refused the package; the
        // fallback text covers that case.
        out << "validity: invalid (parse returned " << result << "): "
            << (diagnosis.firstFailure.empty() ? "no further detail" : diagnosis.firstFailure)
            << "\n";
    }
    return result;
}

}  // namespace updater::packaging

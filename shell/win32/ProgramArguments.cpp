/*
 * Turns the argument list into settings in one pass, stopping at the first error. Device options
 * collect in a reader of their own and are checked and moved into the result only after the loop,
 * because whether they are allowed depends on --emulate, which may come later.
 */
#include "shell/win32/ProgramArguments.h"

#include "shell/demo/DemoOptions.h"
#include "support/DecimalNumber.h"
#include "support/PrintableText.h"

namespace updater::shell::win32 {
namespace {

constexpr std::uint32_t maxTimeDivisor = 1'000;

}  // namespace

ProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments) {
    ProgramArguments parsed;
    DemoOptionReader device;
    bool emulationShaped = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() > maxDemoOptionLength) {
            parsed.error = "argument too long";
            return parsed;
        }
        if (DemoOptionReader::IsDeviceOption(argument)) {
            emulationShaped = true;
            parsed.error = device.Read(arguments, i);
        } else if (argument == "--emulate") {
            parsed.emulate = true;
        } else if (argument == "--link-rate") {
            emulationShaped = true;
            // The index moves on only if a value follows; a missing value ends in the same error
            // as a malformed one.
            const auto rate = i + 1 < arguments.size()
                                  ? support::ParseDecimal(arguments[++i], maxLinkBytesPerSecond)
                                  : std::nullopt;
            if (!rate) {
                parsed.error = "--link-rate must be from 0 to " +
                               std::to_string(maxLinkBytesPerSecond) + " bytes/s";
            } else {
                parsed.emulation.linkBytesPerSecond = *rate;
            }
        } else if (argument == "--time-divisor") {
            const auto divisor = i + 1 < arguments.size()
                                     ? support::ParseDecimal(arguments[++i], maxTimeDivisor)
                                     : std::nullopt;
            // ParseDecimal is given only the upper limit, so 0, which cannot divide anything, is
            // refused here.
            if (!divisor || *divisor == 0) {
                parsed.error =
                    "--time-divisor must be from 1 to " + std::to_string(maxTimeDivisor);
            } else {
                // Starts from the default timing, so a repeated option replaces the earlier one:
                // 10 and then 5 divides by 5, not 50.
                parsed.timing = ScaledDown(DialogTiming{}, static_cast<int>(*divisor));
            }
        } else {
            parsed.error = "unknown argument: " + support::Printable(argument);
        }
        if (!parsed.error.empty()) {
            return parsed;
        }
    }
    // "--link-rate 1000" alone fails here, while "--time-divisor 10" alone passes, since it does
    // not set the flag.
    if (emulationShaped && !parsed.emulate) {
        parsed.error = "the emulated device's options need --emulate";
        return parsed;
    }
    parsed.error = device.Check();
    // Filled in even when Check reported an error, so callers must look at the error before using
    // the rest.
    parsed.flashOutPath = TakeDemoOptions(device, parsed.emulation);
    return parsed;
}

}  // namespace updater::shell::win32

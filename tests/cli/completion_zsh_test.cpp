#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/command_fixture.hpp"
#include "cli/shell_harness.hpp"

namespace korvane::cli {
namespace {

// An interactive zsh with the real completion system runs in a pseudo-terminal (zpty), started
// with `zsh -f` and given no styles at all: a user's defaults (`list-grouped` on) are what broke
// `_describe` once, and a style set here would hide that. The script is installed either the
// usual way, as `_korvane` on `fpath` for compinit to find by its `#compdef` line, or sourced.
// Tab is bound to a widget that runs `complete-word` and then prints a marker. `compadd` is
// wrapped: it asks the builtin which of the offered words match what is typed (-A) and prints them
// with their display strings before adding them for real. The terminal is made wide enough that no
// description is cut.
constexpr std::string_view kSetup = R"zsh(PROMPT='' RPROMPT='' PS2=''
stty columns 1000 rows 50
unsetopt beep
if [[ -n $KORVANE_FPATH ]]; then
    fpath=("$KORVANE_FPATH" $fpath)
    autoload -Uz compinit
    compinit -u -D
    [[ $_comps[korvane] == _korvane ]] || print -r -- "@@source-failed"
else
    autoload -Uz compinit
    compinit -u -D
    source "$KORVANE_SCRIPT" || print -r -- "@@source-failed"
fi
compadd() {
    if (( ${@[(I)-[OAD]]} )); then
        builtin compadd "$@"
        return
    fi
    local -a __hits
    builtin compadd -A __hits "$@"
    local __h
    for __h in "$__hits[@]"; do print -r -- "@@hit:$__h"; done
    local -i __d=${@[(i)-d]}
    if (( __d < $# )); then
        local __name=${@[__d+1]}
        for __h in "${(@P)__name}"; do print -r -- "@@desc:$__h"; done
    fi
    builtin compadd "$@"
}
__complete_and_mark() {
    zle complete-word
    print -r -- "@@done"
}
zle -N __complete_and_mark
bindkey '^I' __complete_and_mark
print -r -- "@@ready"
)zsh";

// Types each line followed by Tab, prints "@@case" and then the hit and desc lines it produced.
// The output is read in whatever pieces the pty holds: `zpty -r -m` matches its pattern against
// everything read so far after every byte, which takes minutes on the screens of a long listing.
constexpr std::string_view kDriver = R"zsh(zmodload zsh/zpty || exit 3
zpty z 'zsh -f -i'
zpty -w z "source ${(q)1}"
local out line chunk
local -a lines
zpty -r -m z out '*@@ready*' || exit 4
[[ $out == *@@source-failed* ]] && exit 6
shift
for typed in "$@"; do
    print -r -- "@@case"
    zpty -w -n z "$typed"$'\t'
    out=''
    float deadline=$(( SECONDS + 60 ))
    while [[ $out != *@@done* ]]; do
        if zpty -r -t z chunk; then
            out+=$chunk
        else
            (( SECONDS < deadline )) || exit 5
            sleep 0.05
        fi
    done
    lines=("${(@f)out}")
    for line in "$lines[@]"; do
        [[ $line == *@@(hit|desc):* ]] && print -r -- "${${line#*@@}%$'\r'}"
    done
    zpty -w -n z $'\C-u'
done
zpty -d z
)zsh";

// A hit as zsh would insert it, with its quoting removed (file names come back quoted).
std::string unquote(std::string_view hit) {
    std::string out;
    for (std::size_t i = 0; i < hit.size(); ++i) {
        if (hit[i] == '\\' && i + 1 < hit.size()) ++i;
        out.push_back(hit[i]);
    }
    return out;
}

struct Completion {
    std::vector<std::string> hits;
    std::vector<std::string> descriptions;
};

class ZshScript : public ::testing::Test {
  protected:
    void SetUp() override {
        script_ = ws_.put("_korvane", harness::script_for(ShellKind::Zsh, fixture::hostile_root()));
    }

    harness::Workspace ws_;
    std::filesystem::path script_;
};

TEST_F(ZshScript, PassesTheSyntaxCheck) {
    auto result = harness::run({"zsh", "-n", script_}, ws_.files);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

enum class Install { Fpath, Sourced };

class ZshCompletion : public ZshScript, public ::testing::WithParamInterface<Install> {
  protected:
    // The cases go to several shells, a few each: with the default styles every listing is
    // drawn, which makes one case slow enough on a busy machine that all of them in one shell
    // could pass the harness's time limit.
    std::vector<Completion> complete_all(const std::vector<harness::Case>& cases) {
        auto env = ws_.env();
        if (GetParam() == Install::Fpath) {
            const auto dir = ws_.root / "site-functions";
            std::filesystem::create_directories(dir);
            std::filesystem::copy_file(script_, dir / "_korvane",
                                       std::filesystem::copy_options::overwrite_existing);
            env.emplace_back("KORVANE_FPATH", dir.string());
        } else {
            env.emplace_back("KORVANE_SCRIPT", script_.string());
        }
        constexpr std::size_t kPerShell = 6;
        std::vector<Completion> out;
        for (std::size_t first = 0; first < cases.size(); first += kPerShell) {
            std::vector<std::string> argv = {"zsh", "-f",
                                             ws_.put("driver.zsh", std::string(kDriver)),
                                             ws_.put("setup.zsh", std::string(kSetup))};
            for (std::size_t i = first; i < std::min(cases.size(), first + kPerShell); ++i)
                argv.push_back(cases[i].line);
            auto result = harness::run(argv, ws_.files, env);
            EXPECT_EQ(result.status, 0) << result.err;
            for (const auto& block : harness::blocks(result.out, "@@case")) {
                Completion completion;
                for (const auto& line : block) {
                    if (line.starts_with("hit:"))
                        completion.hits.push_back(unquote(line.substr(4)));
                    if (line.starts_with("desc:"))
                        completion.descriptions.push_back(line.substr(5));
                }
                out.push_back(std::move(completion));
            }
        }
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Installed, ZshCompletion,
                         ::testing::Values(Install::Fpath, Install::Sourced),
                         [](const ::testing::TestParamInfo<Install>& param_info) {
                             return param_info.param == Install::Fpath ? "OnFpath" : "Sourced";
                         });

TEST_P(ZshCompletion, CompletesTheTree) {
    auto cases = harness::common_cases();
    cases.push_back({"korvane incidents list --display-value=t", {"true"}});
    cases.push_back({"korvane init --method=b", {"basic", "browser", "bearer"}});

    auto got = complete_all(cases);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(harness::check(cases[i], got[i].hits), "");
    }
    EXPECT_FALSE(ws_.ran_hostile_text());
}

TEST_P(ZshCompletion, ShowsHelpTextsVerbatim) {
    auto got = complete_all({{"korvane do", {}}, {"korvane doctor --of", {}}});
    ASSERT_EQ(got.size(), 2u);
    const std::string hostile(fixture::kHostileText);
    for (const auto& completion : got) {
        bool shown = false;
        for (const auto& d : completion.descriptions) shown = shown || d.ends_with("-- " + hostile);
        EXPECT_TRUE(shown) << "no description ends with the help text";
    }
    EXPECT_EQ(got[0].hits, std::vector<std::string>{"doctor"});
    EXPECT_EQ(got[1].hits, std::vector<std::string>{"--offline"});
    EXPECT_FALSE(ws_.ran_hostile_text());
}

}  // namespace
}  // namespace korvane::cli

"""`korvane schema` without a table: the golden document, the questions scripts ask of it with
jq, and `--command`."""

import json
import os
import shutil
import subprocess
import unittest

from harness import SandboxTest

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "schema.json")


def jq(program, document, *flags):
    """Runs jq over a document (bytes) and returns its output lines."""
    proc = subprocess.run(["jq", *flags, program], input=document, capture_output=True,
                          check=True, timeout=30)
    return proc.stdout.decode().splitlines()


class SchemaDocumentTest(SandboxTest):
    def schema(self, *args):
        result = self.run_korvane("schema", *args)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stderr, b"", "building the document reads no config and says nothing")
        return result.stdout

    def test_whole_document_matches_the_golden_file(self):
        # The sandbox has no configuration, no keychain and no instance: none is needed.
        with open(GOLDEN, "rb") as f:
            golden = f.read()
        self.assertEqual(self.schema(), golden,
                         "regenerate tests/e2e/golden/schema.json only after reviewing the change")
        self.assertEqual(self.schema("-o", "json"), golden)

    @unittest.skipIf(shutil.which("jq") is None, "jq is not installed")
    def test_questions_an_agent_asks_with_jq(self):
        doc = self.schema()
        every = '.. | objects | select(has("behavior"))'
        self.assertEqual(jq(every + ' | select(.behavior.mutation) | .path', doc, "-r"), [
            "korvane init", "korvane auth login", "korvane auth logout", "korvane profile use",
            "korvane profile remove", "korvane tui", "korvane incidents create",
            "korvane incidents update", "korvane incidents resolve", "korvane incidents edit",
            "korvane incidents note", "korvane incidents assign", "korvane attachments upload",
            "korvane attachments download", "korvane attachments delete",
            "korvane tables create", "korvane tables update", "korvane tables delete"])
        self.assertEqual(jq(every + ' | select(.behavior.destructive) | .path', doc, "-r"),
                         ["korvane profile remove", "korvane attachments delete",
                          "korvane tables delete"])
        self.assertEqual(jq(every + ' | select(.behavior.requiresConfirmation) | .path', doc, "-r"),
                         ["korvane profile remove", "korvane tui", "korvane incidents edit",
                          "korvane attachments delete", "korvane tables delete"])
        self.assertEqual(jq(every + ' | select(.behavior.supportsDryRun) | .path', doc, "-r"),
                         ["korvane incidents resolve", "korvane incidents edit",
                          "korvane incidents note", "korvane incidents assign",
                          "korvane attachments upload", "korvane attachments delete"])
        self.assertEqual(
            jq(every + ' | select(.behavior.networkAccess != "required") '
               '| "\\(.path)=\\(.behavior.networkAccess)"', doc, "-r"),
            ["korvane=conditional", "korvane auth=conditional", "korvane auth logout=none",
             "korvane auth status=conditional", "korvane profile=none",
             "korvane profile list=none", "korvane profile use=none", "korvane profile remove=none",
             "korvane config=none", "korvane config show=none", "korvane config init=none",
             "korvane config path=none", "korvane doctor=conditional",
             "korvane schema=conditional", "korvane completions=none"])
        self.assertEqual(
            jq(every + ' | select(.behavior.sideEffect != "none" and .behavior.sideEffect != '
               '"remote") | "\\(.path)=\\(.behavior.sideEffect)"', doc, "-r"),
            ["korvane init=local_and_remote", "korvane auth login=local_and_remote",
             "korvane auth logout=local", "korvane profile use=local",
             "korvane profile remove=local", "korvane attachments download=local"])
        self.assertEqual(jq(".outputContract.exitCodes[\"4\"], .schemaVersion", doc, "-r"),
                         ["not_found", "1.0"])
        self.assertEqual(jq('[.commands[].name] | join(" ")', doc, "-r"),
                         ["init auth profile tui incidents attachments tables config doctor "
                          "schema choices resolve completions"])
        # Nothing the parser adds for itself is described.
        self.assertEqual(jq('[.. | objects | select(has("behavior")) | .arguments[].id '
                            '| select(. == "help" or . == "version")] | length', doc), ["0"])
        self.assertEqual(jq('[.. | objects | select(has("behavior")) | .commands[].name '
                            '| select(. == "help")] | length', doc), ["0"])
        # Only incidents resolve declares a group of alternatives.
        self.assertEqual(jq(every + ' | select(.argumentGroups != []) | .path', doc, "-r"),
                         ["korvane incidents resolve"])

    @unittest.skipIf(shutil.which("jq") is None, "jq is not installed")
    def test_one_command(self):
        doc = self.schema("--command", "incidents list")
        self.assertEqual(jq(".path, .name, .schemaVersion, (.commands | length)", doc, "-r"),
                         ["incidents list", "list", "1.0", "0"])
        self.assertEqual(jq("[.arguments[].id] | join(\",\")", doc, "-r"),
                         ["query,active,limit,offset,all,fields,display_value"])
        self.assertEqual(jq(".path", self.schema("--command", "korvane incidents list"), "-r"),
                         ["korvane incidents list"])
        whole = json.loads(self.schema("--command", "korvane"))
        self.assertEqual(whole["path"], "korvane")
        self.assertEqual(whole["commands"][4]["commands"][0]["path"], "korvane incidents list")
        self.assertEqual(json.loads(self.schema("--command", "doctor"))["behavior"]["networkAccess"],
                         "conditional")
        config_init = json.loads(self.schema("--command", "config init"))["behavior"]
        self.assertEqual((config_init["mutation"], config_init["sideEffect"],
                          config_init["networkAccess"]), (False, "none", "none"))
        init = json.loads(self.schema("--command", "init"))["behavior"]
        self.assertEqual((init["mutation"], init["sideEffect"]), (True, "local_and_remote"))

    def test_aliases_and_spacing_describe_the_same_behaviour(self):
        canonical = json.loads(self.schema("--command", "incidents resolve"))
        for typed in ("incident resolve", "incidents  resolve", " korvane incident resolve"):
            entry = json.loads(self.schema("--command", typed))
            self.assertEqual(entry["path"], typed)
            self.assertEqual(entry["behavior"], canonical["behavior"], typed)
            self.assertEqual(entry["argumentGroups"], canonical["argumentGroups"], typed)
            self.assertEqual(entry["arguments"], canonical["arguments"], typed)
        self.assertTrue(canonical["behavior"]["mutation"])
        spaced = json.loads(self.schema("--command", "tables   delete"))["behavior"]
        self.assertTrue(spaced["mutation"] and spaced["destructive"]
                        and spaced["requiresConfirmation"])
        # Children of an alias path are named from the typed text.
        group = json.loads(self.schema("--command", "attachment"))
        self.assertEqual([c["path"] for c in group["commands"]],
                         ["attachment list", "attachment upload", "attachment download",
                          "attachment delete"])
        self.assertEqual(group["commands"][3]["behavior"]["destructive"], True)

    def test_command_failures(self):
        for text in ("", "   "):
            result = self.run_korvane("schema", "--command", text)
            self.assertEqual(result.code, 2, result)
            self.assertEqual(json.loads(result.err)["error"]["message"], "--command cannot be empty")
        result = self.run_korvane("schema", "--command", "incidents list extra")
        self.assertEqual(result.code, 4, result)
        self.assertEqual(json.loads(result.err)["error"],
                         {"kind": "not_found", "remediation": None,
                          "message": "not found: command 'incidents list extra'; inspect "
                                     "available commands with `korvane schema`"})
        self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    unittest.main()

import os
import re
import subprocess

from support import ROOT


def test_the_readme_example_runs_as_written():
    with open(os.path.join(ROOT, "clients", "python", "README.md"), encoding="utf-8") as readme:
        example = re.search(r"```sh\n(.*?)```", readme.read(), re.S).group(1)
    result = subprocess.run(["bash", "-c", example], cwd=ROOT, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert re.search(r"^42$", result.stdout, re.M)
    assert re.search(r"best hit for 'makefile': Hit\(score=\d+, path='Makefile'", result.stdout)

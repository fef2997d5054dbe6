#!/usr/bin/python3
"""ansible-test's sanity or unit tests on a copy of the varden.hsa collection, or the
collection as ansible-galaxy built it.

Usage: collection_checks.py sanity|units SOURCE_DIR
       collection_checks.py built BUILD_DIR

The copy lives in a temporary directory (ansible-test writes tests/output/ into the
collection and its caches into the home directory, both pointed there). The sanity tests that
ansible-test runs in a virtual environment of its own want pip to fetch their requirements,
which an offline machine cannot; their checkers run here directly on Debian's packages of
the same requirements, with the settings ansible-test gives them.
"""

import ast
import glob
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

COLLECTION = os.path.join('ansible', 'ansible_collections', 'varden', 'hsa')
PYTHON = '/usr/bin/python3'
SANITY = '/usr/lib/python3/dist-packages/ansible_test/_util/controller/sanity'
# The sanity tests that ansible-test runs in a virtual environment (pslint and shellcheck
# need PowerShell and shellcheck, and the collection has neither kind of file).
VENV_TESTS = ('ansible-doc', 'changelog', 'import', 'pep8', 'pylint', 'runtime-metadata',
              'validate-modules', 'yamllint', 'pslint', 'shellcheck')
PEP8_IGNORE = 'E402,E741,W503,W504'
MODULES = ('certificate', 'collection', 'controller_reset', 'facts', 'power_cycle', 'raw',
           'smartlog')
# Imports a module may make: the standard library, Ansible's module_utils and the
# collection's own.
ALLOWED_PREFIXES = ('ansible.module_utils', 'ansible_collections.varden.hsa.plugins.module_utils')


def python_version():
    out = subprocess.run([PYTHON, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])'],
                         capture_output=True, text=True, check=True)
    return out.stdout.strip()


def run(label, argv, cwd, env, stdin=None, quiet=False):
    """Runs a checker; its output is shown unless quiet and it exited 0."""
    print('--- %s: %s' % (label, ' '.join(argv[:6] + ['...'] if len(argv) > 6 else argv)),
          flush=True)
    done = subprocess.run(argv, cwd=cwd, env=env, input=stdin, text=True, capture_output=True,
                          timeout=240)
    output = (done.stdout + done.stderr).strip()
    if output and not (quiet and done.returncode == 0):
        print(output)
    return done.returncode, done.stdout


def import_findings(path):
    """The imports of a module outside the standard library and module_utils."""
    with open(path) as handle:
        tree = ast.parse(handle.read(), path)
    found = []
    for node in ast.walk(tree):
        names = []
        if isinstance(node, ast.Import):
            names = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            names = [node.module]
        for name in names:
            top = name.split('.')[0]
            if top in sys.stdlib_module_names or top == '__future__':
                continue
            if not any(name == p or name.startswith(p + '.') for p in ALLOWED_PREFIXES):
                found.append('%s: imports %s' % (os.path.basename(path), name))
    return found


def ignored(root, test):
    """(path, code) pairs of test that the collection's sanity ignore file names."""
    pairs = set()
    for path in glob.glob(os.path.join(root, 'tests', 'sanity', 'ignore-*.txt')):
        with open(path) as handle:
            for line in handle:
                words = line.split('#')[0].split()
                if len(words) == 2 and words[1].startswith(test + ':'):
                    pairs.add((words[0], words[1][len(test) + 1:]))
    return pairs


def validate_findings(root, out):
    """validate-modules' errors and warnings but those of the ignore file, as texts."""
    try:
        report = json.loads(out) if out.strip() else {}
    except ValueError:
        return ['output that is not JSON: ' + out[:500]]
    skip = ignored(root, 'validate-modules')
    found = []
    for path, result in report.items():
        for entry in result.get('errors', []) + result.get('warnings', []):
            if (path, entry.get('code')) not in skip:
                found.append('%s: %s: %s' % (path, entry.get('code'), entry.get('msg')))
    return found


def sanity(root, env):
    failed = []
    version = python_version()
    skip = []
    for test in VENV_TESTS:
        skip += ['--skip-test', test]
    rc, dummy = run('ansible-test sanity', ['ansible-test', 'sanity', '--python', version] + skip,
                    root, env)
    if rc != 0:
        failed.append('ansible-test sanity')

    modules = sorted(glob.glob(os.path.join(root, 'plugins', 'modules', '*.py')))
    fragments = sorted(glob.glob(os.path.join(root, 'plugins', 'doc_fragments', '*.py')))
    pyfiles = [os.path.relpath(p, root) for p in
               glob.glob(os.path.join(root, '**', '*.py'), recursive=True)]
    ymlfiles = [os.path.relpath(p, root) for p in
                glob.glob(os.path.join(root, '**', '*.yml'), recursive=True)]
    rc, out = run('validate-modules', [
        PYTHON, os.path.join(SANITY, 'validate-modules', 'validate.py'), '--format', 'json',
        '--arg-spec', '--collection', 'ansible_collections/varden/hsa', '--collection-version',
        '1.0.0'] + [os.path.relpath(m, root) for m in modules], root, env, quiet=True)
    findings = validate_findings(root, out) if rc in (0, 3) else ['exit status %d' % rc]
    for finding in findings:
        print('validate-modules: ' + finding)
    if findings:
        failed.append('validate-modules')
    checks = [
        ('pep8', [PYTHON, '-m', 'pycodestyle', '--max-line-length', '160', '--config',
                  os.devnull, '--ignore', PEP8_IGNORE] + pyfiles, None),
        ('yamllint', [PYTHON, os.path.join(SANITY, 'yamllint', 'yamllinter.py')],
         '\n'.join(ymlfiles + [os.path.relpath(m, root) for m in modules + fragments]) + '\n'),
        ('runtime-metadata', [PYTHON, os.path.join(SANITY, 'code-smell', 'runtime-metadata.py'),
                              'meta/runtime.yml'], None),
    ]
    for label, argv, stdin in checks:
        rc, out = run(label, argv, root, env, stdin)
        # yamllinter reports as JSON and exits 0 either way.
        if rc != 0 or (label == 'yamllint' and '"messages": []' not in out):
            failed.append(label)
    names = ['varden.hsa.' + os.path.basename(m)[:-3] for m in modules]
    for name in names:
        rc, out = run('ansible-doc', ['ansible-doc', '--json', name], root, env, quiet=True)
        if rc != 0 or '"doc"' not in out or '"examples"' not in out or '"return"' not in out:
            failed.append('ansible-doc ' + name)
    rc, out = run('ansible-doc role', ['ansible-doc', '-t', 'role', '--json', 'varden.hsa.triage'],
                  root, env, quiet=True)
    if rc != 0 or 'entry_points' not in out:
        failed.append('ansible-doc varden.hsa.triage')
    for path in glob.glob(os.path.join(root, 'plugins', '**', '*.py'), recursive=True):
        findings = import_findings(path)
        for finding in findings:
            print('import: ' + finding)
        if findings:
            failed.append('import ' + os.path.basename(path))
    return failed


def units(root, env):
    rc, dummy = run('ansible-test units', ['ansible-test', 'units', '--python', python_version()],
                    root, env)
    return [] if rc == 0 else ['ansible-test units']


def built(root, env):
    """The built collection holds every module, each documented, and its role."""
    failed = []
    rc, out = run('ansible-doc -l', ['ansible-doc', '-l', '--json', 'varden.hsa'], root, env)
    listed = sorted(json.loads(out)) if rc == 0 else []
    if listed != sorted('varden.hsa.' + m for m in MODULES):
        failed.append('modules of the built collection: %s' % listed)
    for name in listed:
        rc, out = run('ansible-doc', ['ansible-doc', '--json', name], root, env, quiet=True)
        if rc != 0 or '"examples"' not in out:
            failed.append('ansible-doc ' + name)
    rc, out = run('ansible-doc role', ['ansible-doc', '-t', 'role', '-l', 'varden.hsa'], root, env)
    if rc != 0 or 'varden.hsa.triage' not in out:
        failed.append('the triage role of the built collection')
    return failed


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('sanity', 'units', 'built'):
        sys.stderr.write(__doc__)
        return 2
    kind, source = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix='qxhsa-collection-')
    try:
        top = os.path.join(work, 'ansible_collections')
        root = os.path.join(top, 'varden', 'hsa')
        if kind == 'built':
            tarballs = glob.glob(os.path.join(source, 'ansible', 'varden-hsa-*.tar.gz'))
            os.makedirs(root)
            if len(tarballs) == 1:
                with tarfile.open(tarballs[0]) as tar:
                    tar.extractall(root)
        else:
            shutil.copytree(os.path.join(source, COLLECTION), root,
                            ignore=shutil.ignore_patterns('output', '__pycache__', '*.tar.gz'))
        env = dict(os.environ, HOME=os.path.join(work, 'home'), ANSIBLE_COLLECTIONS_PATH=work,
                   ANSIBLE_HOME=os.path.join(work, 'home', '.ansible'),
                   PYTHONDONTWRITEBYTECODE='1',
                   PATH='/usr/bin:/bin:/usr/sbin:/sbin:' + os.environ.get('PATH', ''))
        os.mkdir(env['HOME'])
        failed = dict(sanity=sanity, units=units, built=built)[kind](root, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for what in failed:
        print('FAILED: ' + what)
    print('%d passed, %d failed' % (0 if failed else 1, 1 if failed else 0))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())

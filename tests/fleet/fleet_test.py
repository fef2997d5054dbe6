#!/usr/bin/python3
"""The varden.hsa collection on a fleet of hosts over real SSH.

Each host is a network namespace of this machine with its own sshd, its own platform
directory and private mounts of the host paths the tools and Ansible use (/tmp, /var/tmp,
/run, /dev/shm, /var/log, and overlays of /etc holding /etc/cim/varden/sysmgmt/HSA, of
/usr/sbin holding the tools and of /var/lib holding the platform directory's mount point, as
on an installed server). The hosts' veth pairs meet
on a bridge in the control node's own network namespace, so nothing is routed anywhere else.
The playbooks of this folder run against them with several forks, and the test checks the
recap, every host's journal, state and files, and the -vvv output.

Usage: fleet_test.py BUILD_DIR SOURCE_DIR (as root). Everything the test makes lives in one
temporary directory and in namespaces that end with it.
"""

import ctypes
import hashlib
import json
import os
import re
import secrets
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HOSTS = 8
DOWN_HOST = 'h8'  # the host whose agent service is not running
SUBNET = '198.18.%d.%d'  # a benchmarking range, reachable only over the test's own bridge
TOOLS = ('Invoke-TriageCollection', 'Invoke-HSAPKIHelper', 'Invoke-KorvoHardReset',
         'Invoke-ACPowerCycle', 'qxhsacfg', 'kcsrelay')
HSA_DIR = '/etc/cim/varden/sysmgmt/HSA'
DEFAULT_PLATFORM_DIR = '/var/lib/qxhsa-platform'
PLAYBOOK_SECONDS = 75
PLAYBOOKS = 5  # runs of Ansible in one test
FORKS = 8

# Platform calls that change something: none of them may appear in a check-mode run.
WRITING_CALLS = {
    'SMWriteINIPathFileValue', 'SMAppendToOSSysLog', 'SMlogHSAMUTMessages',
    'SMHOSMIExportLogLCL', 'SMHOSMIExportConfigureFeature', 'SMHOSMIExportTRDownloadRequest',
    'SMHOSMIExportTRCUploadReqResInf', 'SMHOSMIExportOSCStatusToKorvo', 'SMHOSMIFPIDebugEnable',
    'SMHOSMIExportSmartLogCollection', 'SMMkDirExist', 'SMSystem_s', 'controllerReset',
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(argv, **kwargs):
    kwargs.setdefault('check', True)
    return subprocess.run(argv, **kwargs)


LIBC = ctypes.CDLL(None, use_errno=True)
MS_NOSUID, MS_NODEV, MS_BIND = 0x2, 0x4, 0x1000


def mount(source, target, fstype, flags, data=None):
    """mount(2) itself: the bind of a held directory must name /proc/self/fd/N as it is,
    which mount(8) would resolve to the hidden path first."""
    if LIBC.mount(source.encode(), target.encode(), fstype.encode() if fstype else None,
                  ctypes.c_ulong(flags), data.encode() if data else None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, 'mount %s on %s: %s' % (source, target, os.strerror(error)))


def die_with_parent():
    """Child set-up: the child is killed when the test process dies."""
    LIBC.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


# --- One host --------------------------------------------------------------------------------

def host_main(config_path):
    """Runs inside the host's fresh network and mount namespaces: waits for its veth end,
    lays out its private mounts and becomes its sshd."""
    with open(config_path) as handle:
        cfg = json.load(handle)
    # In the new namespaces now: say so, then wait until the veth end has been moved in.
    sys.stdout.write('ready\n')
    sys.stdout.flush()
    log = os.open(cfg['log'], os.O_WRONLY | os.O_APPEND)
    os.dup2(log, 1)
    os.dup2(log, 2)
    os.close(log)
    sys.stdin.readline()
    run(['ip', 'link', 'set', 'lo', 'up'])
    run(['ip', 'addr', 'add', cfg['address'] + '/24', 'dev', 'eth0'])
    run(['ip', 'link', 'set', 'eth0', 'up'])
    # The trees under /tmp and /var/tmp that the host needs are held open across the binds
    # over those.
    held = [(tree, os.open(tree, os.O_PATH | os.O_DIRECTORY)) for tree in cfg['keep']]
    sources = [(os.open(cfg[key], os.O_PATH | os.O_DIRECTORY), target)
               for key, target in (('tmp', '/tmp'), ('var_tmp', '/var/tmp'))]
    for fd, target in sources:
        mount('/proc/self/fd/%d' % fd, target, None, MS_BIND)
        os.close(fd)
    for tree, fd in held:
        os.makedirs(tree, exist_ok=True)
        mount('/proc/self/fd/%d' % fd, tree, None, MS_BIND)
        os.close(fd)
    # Overlays whose upper layers hold what an installed host has: the HSA directory in
    # /etc, the tools in /usr/sbin, the platform directory's mount point in /var/lib.
    for path in ('/etc', '/usr/sbin', '/var/lib'):
        upper, work = cfg['overlays'][path]
        mount('overlay', path, 'overlay', 0, 'lowerdir=%s,upperdir=%s,workdir=%s'
              % (path, upper, work))
    os.makedirs(HSA_DIR, mode=0o755, exist_ok=True)
    os.makedirs(DEFAULT_PLATFORM_DIR, mode=0o755, exist_ok=True)
    mount(cfg['platform'], DEFAULT_PLATFORM_DIR, None, MS_BIND)
    for path, mode in (('/run', '0755'), ('/dev/shm', '1777'), ('/var/log', '0755')):
        mount('tmpfs', path, 'tmpfs', MS_NOSUID | MS_NODEV, 'mode=' + mode)
    os.mkdir('/run/sshd', 0o755)
    if os.path.exists('/dev/log'):
        mount('/dev/null', '/dev/log', None, MS_BIND)  # the tools' syslog(3) stays here
    os.execv(cfg['sshd'], [cfg['sshd'], '-D', '-e', '-f', cfg['sshd_config']])


# --- The fleet -------------------------------------------------------------------------------

def namespace_of(pid):
    try:
        return os.readlink('/proc/%d/ns/net' % pid)
    except OSError:
        return None


def kill_namespaces(spaces):
    """Kills every process but this one and its parent (unshare, which made the control
    node's namespace) whose network namespace is one of spaces: all of them were started by
    this test, which made the namespaces. Repeats until none is left."""
    spare = (os.getpid(), os.getppid())
    for dummy in range(50):
        found = [int(pid) for pid in os.listdir('/proc') if pid.isdigit() and
                 int(pid) not in spare and namespace_of(int(pid)) in spaces]
        if not found:
            return
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)
        try:
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass
        except ChildProcessError:
            pass


def trees_under_tmp(paths):
    keep = []
    for path in paths:
        real = os.path.realpath(path)
        if real.startswith(('/tmp/', '/var/tmp/')) and \
                not any(real.startswith(k + '/') for k in keep):
            keep.append(real)
    return keep


def write(path, text, mode=0o644):
    with open(path, 'w') as handle:
        handle.write(text)
    os.chmod(path, mode)


def platform(build, env_dir, *args):
    return run([os.path.join(build, 'bin', 'hsaplatform')] + list(args),
               env=dict(os.environ, QXHSA_PLATFORM_DIR=env_dir), capture_output=True, text=True)


# Sanitizer settings of a sanitized build's tools: the test process's own, else these; a
# report ends the tool with status 99, which no rule of the modules explains.
SANITIZER_SETTINGS = (('ASAN_OPTIONS', 'detect_leaks=1:exitcode=99:halt_on_error=1'),
                      ('UBSAN_OPTIONS', 'halt_on_error=1:print_stacktrace=1:exitcode=99'),
                      ('LSAN_OPTIONS', 'exitcode=99'))


def sanitizer_runtime(program):
    """The AddressSanitizer runtime a sanitized program links, or None."""
    done = subprocess.run(['ldd', program], capture_output=True, text=True)
    for line in done.stdout.splitlines():
        words = line.split()
        if words and words[0].startswith('libasan.so') and len(words) > 2:
            return words[2]
    return None


def wrappers(work, build):
    """A bin_dir whose tools run the build tree's; the collection tool on libfaketime's
    sped-up clock, so its 30 s waits take milliseconds (only the tool's own exec gets the
    clock, and no other tool waits). A sanitized build's tools get the sanitizers' settings,
    and their runtime goes first in the preloads."""
    found = [os.path.join(root, 'libfaketime.so.1') for root in
             ('/usr/lib/x86_64-linux-gnu/faketime', '/usr/lib/faketime')
             if os.path.isfile(os.path.join(root, 'libfaketime.so.1'))]
    wbin = os.path.join(work, 'bin')
    os.mkdir(wbin)
    for tool in TOOLS:
        real = os.path.join(build, 'bin', tool)
        settings = {}
        runtime = sanitizer_runtime(real)
        if runtime:
            settings = dict((name, os.environ.get(name) or value)
                            for name, value in SANITIZER_SETTINGS)
            # libfaketime must not be entered by the allocator's clock reads before it is set.
            settings['ASAN_OPTIONS'] += ':allocator_release_to_os_interval_ms=-1'
        if tool == 'Invoke-TriageCollection' and found:
            settings.update(LD_PRELOAD=':'.join(([runtime] if runtime else []) + found[:1]),
                            FAKETIME='+0 x1000')
        env = ''.join('%s=%s ' % (name, shlex.quote(value))
                      for name, value in sorted(settings.items()))
        write(os.path.join(wbin, tool), '#!/bin/sh\n%sexec %s "$@"\n' % (env, shlex.quote(real)),
              0o755)
    return wbin


class Fleet(object):
    def __init__(self, work, build, source):
        self.work = work
        self.build = build
        self.source = source
        self.hosts = ['h%d' % i for i in range(1, HOSTS + 1)]
        self.procs = {}
        self.keys = {}

    def address(self, name):
        return SUBNET % (0, 10 + int(name[1:]))

    def host_dir(self, name):
        return os.path.join(self.work, name)

    def platform_dir(self, name):
        return os.path.join(self.host_dir(name), 'platform')

    def up(self):
        self.wbin = wrappers(self.work, self.build)
        run(['ip', 'link', 'set', 'lo', 'up'])
        run(['ip', 'link', 'add', 'br0', 'type', 'bridge'])
        run(['ip', 'addr', 'add', SUBNET % (0, 1) + '/24', 'dev', 'br0'])
        run(['ip', 'link', 'set', 'br0', 'up'])
        client_key = os.path.join(self.work, 'client_key')
        run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', 'fleet-test', '-f',
             client_key])
        keep = trees_under_tmp([self.work, self.build, self.source])
        sshd = shutil.which('sshd') or '/usr/sbin/sshd'
        for name in self.hosts:
            hdir = self.host_dir(name)
            layers = ('etc', 'sbin', 'varlib')
            for sub, mode in [('', 0o755), ('tmp', 0o1777), ('var-tmp', 0o1777)] + [
                    (layer + suffix, 0o755) for layer in layers for suffix in ('-upper', '-work')]:
                path = os.path.join(hdir, sub)
                os.makedirs(path, exist_ok=True)
                os.chmod(path, mode)
            init = platform(self.build, self.platform_dir(name), 'init', self.platform_dir(name))
            check(init.returncode == 0, '%s: hsaplatform init: %s' % (name, init.stdout))
            # The model, never a controller that this machine may have behind /dev/ipmi*.
            platform(self.build, self.platform_dir(name), 'set', 'controller.transport', 'model')
            if name == DOWN_HOST:
                platform(self.build, self.platform_dir(name), 'set', 'agent.runningMode', '-2')
            host_key = os.path.join(hdir, 'host_key')
            run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', name, '-f', host_key])
            with open(host_key + '.pub') as handle:
                self.keys[name] = ' '.join(handle.read().split()[:2])
            shutil.copy(client_key + '.pub', os.path.join(hdir, 'authorized_keys'))
            write(os.path.join(hdir, 'sshd_config'), '\n'.join([
                'ListenAddress %s' % self.address(name),
                'HostKey %s' % host_key,
                'AuthorizedKeysFile %s' % os.path.join(hdir, 'authorized_keys'),
                'PermitRootLogin prohibit-password',
                'PasswordAuthentication no',
                'KbdInteractiveAuthentication no',
                'UsePAM no',
                'StrictModes no',
                'PrintMotd no',
                'PrintLastLog no',
                'PidFile none',
                'AcceptEnv LANG LC_*',
                'Subsystem sftp internal-sftp',
                '']))
            for tool in TOOLS:
                shutil.copy(os.path.join(self.wbin, tool), os.path.join(hdir, 'sbin-upper'))
            overlays = dict((path, (os.path.join(hdir, layer + '-upper'),
                                    os.path.join(hdir, layer + '-work')))
                            for path, layer in zip(('/etc', '/usr/sbin', '/var/lib'), layers))
            cfg = dict(address=self.address(name), keep=keep, tmp=os.path.join(hdir, 'tmp'),
                       var_tmp=os.path.join(hdir, 'var-tmp'),
                       overlays=overlays, platform=self.platform_dir(name), sshd=sshd,
                       sshd_config=os.path.join(hdir, 'sshd_config'),
                       log=os.path.join(hdir, 'sshd.log'))
            write(os.path.join(hdir, 'host.json'), json.dumps(cfg))
            with open(cfg['log'], 'w'):
                pass
            proc = subprocess.Popen(
                ['unshare', '--net', '--mount', '--propagation', 'private', '--',
                 sys.executable, os.path.abspath(__file__), '--host',
                 os.path.join(hdir, 'host.json')],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                preexec_fn=die_with_parent, start_new_session=True)
            self.procs[name] = proc
            if not check(proc.stdout.readline() == 'ready\n',
                         '%s: the host did not start: %s' % (name, self.log(name))):
                return
            run(['ip', 'link', 'add', 'v' + name, 'type', 'veth', 'peer', 'name', 'eth0',
                 'netns', str(proc.pid)])
            run(['ip', 'link', 'set', 'v' + name, 'master', 'br0', 'up'])
            proc.stdin.write('go\n')
            proc.stdin.close()
        write(os.path.join(self.work, 'known_hosts'), ''.join(
            '%s %s\n' % (self.address(name), self.keys[name]) for name in self.hosts))
        for name in self.hosts:
            check(self.wait_for_ssh(name), '%s: sshd did not start: %s' % (name, self.log(name)))

    def log(self, name):
        with open(os.path.join(self.host_dir(name), 'sshd.log')) as handle:
            return handle.read()[-2000:]

    def wait_for_ssh(self, name):
        """Whether the host's sshd takes connections, tried for at most 10 s."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.procs[name].poll() is not None:
                return False
            try:
                with socket.create_connection((self.address(name), 22), timeout=1) as conn:
                    if conn.recv(4).startswith(b'SSH-'):
                        return True
            except OSError:
                time.sleep(0.05)
        return False

    def down(self):
        """Ends every process of the hosts' namespaces (sshd detaches its sessions from its
        process group) and the SSH connection masters of the control node's."""
        spaces = set()
        for proc in self.procs.values():
            spaces.add(namespace_of(proc.pid))
        spaces.add(namespace_of(os.getpid()))
        spaces.discard(None)
        kill_namespaces(spaces)
        for proc in self.procs.values():
            proc.wait()

    def ssh_vars(self):
        """How the control node reaches the hosts: as root, with the test's own keys."""
        return dict(
            ansible_user='root',
            ansible_python_interpreter='/usr/bin/python3',
            ansible_ssh_private_key_file=os.path.join(self.work, 'client_key'),
            ansible_ssh_common_args='-o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes '
                                    '-o BatchMode=yes' % os.path.join(self.work, 'known_hosts'))

    def readme_inventory(self):
        """The fleet as group hsa, as the README's playbook wants it: the hosts' tools and
        platform directory where an installed server has them, the packages not installed
        (the tools come from the build tree)."""
        hosts = dict((name, dict(ansible_host=self.address(name))) for name in self.hosts)
        common = dict(self.ssh_vars(), hsa_triage_install_packages=False)
        path = os.path.join(self.work, 'readme-inventory.json')
        write(path, json.dumps(dict(hsa=dict(hosts=hosts, vars=common))), 0o600)
        return path

    def inventory(self, wbin, password):
        hosts = {}
        for name in self.hosts:
            hosts[name] = dict(
                ansible_host=self.address(name),
                hsa_environment=dict(QXHSA_PLATFORM_DIR=self.platform_dir(name)))
        inv = dict(fleet=dict(hosts=hosts, vars=dict(
            self.ssh_vars(),
            hsa_bin_dir=wbin,
            hsa_fetch_dir=os.path.join(self.work, 'fetched'),
            hsa_proxy_host=SUBNET % (0, 1),
            hsa_proxy_password=password)))
        path = os.path.join(self.work, 'inventory.json')
        write(path, json.dumps(inv), 0o600)
        return path

    def config(self):
        """An empty configuration, so that none of the machine's is read."""
        path = os.path.join(self.work, 'ansible.cfg')
        write(path, '[defaults]\n')
        return path

    def ansible(self, argv, label):
        """Runs an Ansible program on the fleet, bounded in time: (exit status, output)."""
        env = dict(os.environ)
        env.update(
            ANSIBLE_COLLECTIONS_PATH=os.path.join(self.source, 'ansible'),
            ANSIBLE_COLLECTIONS_SCAN_SYS_PATH='False',
            ANSIBLE_HOME=os.path.join(self.work, 'ansible-home'),
            ANSIBLE_LOCAL_TEMP=os.path.join(self.work, 'ansible-tmp'),
            ANSIBLE_REMOTE_TEMP='/tmp/.ansible-remote',
            ANSIBLE_SSH_CONTROL_PATH_DIR=os.path.join(self.work, 'cp'),
            ANSIBLE_PIPELINING='True',
            ANSIBLE_SSH_USETTY='False',
            ANSIBLE_NOCOLOR='True',
            ANSIBLE_FORKS=str(FORKS),
            ANSIBLE_RETRY_FILES_ENABLED='False',
            ANSIBLE_HOST_KEY_CHECKING='True',
            ANSIBLE_CONFIG=self.config(),
            PYTHONDONTWRITEBYTECODE='1')
        started = time.monotonic()
        try:
            done = subprocess.run(argv, env=env, capture_output=True, text=True,
                                  timeout=PLAYBOOK_SECONDS, cwd=self.work)
            print('fleet: %s took %.1f s' % (label, time.monotonic() - started), flush=True)
        except subprocess.TimeoutExpired as expired:
            check(False, '%s did not finish in %d s' % (label, PLAYBOOK_SECONDS))
            out = expired.stdout or ''
            return -1, out if isinstance(out, str) else out.decode('utf-8', 'replace')
        return done.returncode, done.stdout + done.stderr

    def playbook(self, inventory, book, *extra):
        """Runs a playbook of this folder, or one at an absolute path."""
        path = book if os.path.isabs(book) else os.path.join(self.source, 'tests', 'fleet', book)
        label = ' '.join(["the README's playbook" if os.path.isabs(book) else book] + list(extra))
        return self.ansible(['ansible-playbook', '-i', inventory, '--forks', str(FORKS), path]
                            + list(extra), label)

    # What the hosts hold.

    def journal(self, name):
        path = os.path.join(self.platform_dir(name), 'journal.jsonl')
        with open(path) as handle:
            return [json.loads(line) for line in handle if line.strip()]

    def state_files(self, name):
        """Digests of everything a tool may change on the host but the journal."""
        digests = {}
        roots = (self.platform_dir(name), os.path.join(self.host_dir(name), 'etc-upper'),
                 os.path.join(self.host_dir(name), 'tmp'),
                 os.path.join(self.host_dir(name), 'var-tmp'))
        for root in roots:
            for folder, dirs, files in os.walk(root):
                dirs[:] = [d for d in dirs if not d.startswith('.ansible')]
                for file in files:
                    path = os.path.join(folder, file)
                    if file.startswith('journal.jsonl') or file == '.lock':
                        continue
                    with open(path, 'rb') as handle:
                        digests[path] = hashlib.sha256(handle.read()).hexdigest()
        return digests

    def state(self, name):
        with open(os.path.join(self.platform_dir(name), 'state.json')) as handle:
            return json.load(handle)


def recap(output):
    """Host -> counters of the PLAY RECAP."""
    counts = {}
    for match in re.finditer(r'^(\S+)\s*:\s*((?:\w+=\d+\s*)+)$', output, re.M):
        counts[match.group(1)] = {k: int(v) for k, v in re.findall(r'(\w+)=(\d+)', match.group(2))}
    return counts


def show(label, output):
    sys.stdout.write('--- %s (last lines)\n%s\n' % (label, '\n'.join(output.splitlines()[-60:])))


def writes_in(records):
    found = []
    for rec in records:
        call = rec.get('call')
        if call in WRITING_CALLS:
            found.append(call)
        elif call == 'fullPowerCycle' and rec.get('action') != 'status':
            found.append('fullPowerCycle ' + str(rec.get('action')))
        elif call in ('QXHIPMCommand', 'QXHIPMCommandRetry') and \
                str(rec.get('request', '')).lower().replace(' ', '').startswith('c0db00'):
            found.append('certificate store')
    return found


def check_down_host(counts, label):
    """The host whose agent is not running failed its one task that needs the agent."""
    down = counts.get(DOWN_HOST, {})
    check(down.get('failed') == 1, '%s: %s failed %s tasks, not 1' % (label, DOWN_HOST, down))


def check_fetched(folder, healthy, label):
    """The folder holds the collection of every healthy host and nothing else."""
    fetched = sorted(os.listdir(folder))
    check(fetched == sorted('%s-TSR_Collection.zip' % h for h in healthy),
          '%s: %s' % (label, fetched))


def readme_playbook(source):
    """The playbook of the README's "At fleet scale" section, as it is written there."""
    with open(os.path.join(source, 'README.md')) as handle:
        text = handle.read()
    section = text[text.index('## At fleet scale'):]
    return section[section.index('```yaml\n') + 8:section.index('```\n', section.index('```yaml'))]


def scenario(fleet):
    wbin = fleet.wbin
    password = 'pw-' + secrets.token_hex(12)
    inventory = fleet.inventory(wbin, password)
    healthy = [h for h in fleet.hosts if h != DOWN_HOST]

    # First run: every module on every host, verbose, with the proxy password in play.
    rc, out = fleet.playbook(inventory, 'site.yml', '-vvv')
    counts = recap(out)
    if not check(rc == 2 and counts, 'site.yml: exit status %d, not 2 (one host failed)' % rc):
        show('site.yml -vvv', out)
        return
    check(password not in out, 'the proxy password appears in the -vvv output')
    for name in healthy:
        c = counts.get(name, {})
        check(c.get('failed') == 0 and c.get('unreachable') == 0,
              'site.yml: %s did not succeed: %s' % (name, c))
        # smartlog, certificate, power_cycle, controller_reset, the upload and the role's
        # collection, fetch and removal change; facts do not, raw is changed_when false.
        check(c.get('changed') == 8,
              'site.yml: %s changed %s tasks, not 8' % (name, c.get('changed')))
        tools = {rec.get('tool') for rec in fleet.journal(name)}
        check(set(TOOLS) <= tools, '%s: tools missing from the journal: %s'
              % (name, sorted(set(TOOLS) - tools)))
        st = fleet.state(name)
        check(st.get('bios', {}).get('fullPowerCyclePending') is True,
              '%s: no full power cycle pending' % name)
        resets = st.get('bios', {}).get('controllerResets')
        check(resets == 1, '%s: controller resets %s, not 1' % (name, resets))
        check(os.path.isfile(os.path.join(fleet.host_dir(name), 'etc-upper', HSA_DIR[5:],
                                          'rceclient.p12')), '%s: no client key store' % name)
        uploads = [rec for rec in fleet.journal(name)
                   if rec.get('call') == 'SMHOSMIExportTRCUploadReqResInf']
        # The password reached the tool (the journal says whether there is one, never what).
        proxies = [rec.get('request', {}).get('proxy', {}) for rec in uploads
                   if rec.get('request', {}).get('typeName') == 'connTest']
        check(any(p.get('hasPassword') is True and p.get('proxyUserName') == 'triage'
                  for p in proxies),
              '%s: no connectivity test through the proxy with the password: %s'
              % (name, proxies))
        check(all(password not in json.dumps(rec) for rec in fleet.journal(name)),
              '%s: the proxy password is in the journal' % name)
    check_down_host(counts, 'site.yml')
    if not check('HSA service is not started' in out, 'the stopped agent is not named'):
        failed_lines = [line for line in out.splitlines() if 'FAILED!' in line]
        sys.stdout.write('\n'.join(line[:2000] for line in failed_lines) + '\n')
    check_fetched(os.path.join(fleet.work, 'fetched'), healthy, 'fetched collections')
    if failures:
        show('site.yml -vvv', out)
        return

    # Second run of the state: nothing changes anywhere.
    rc, out = fleet.playbook(inventory, 'state.yml')
    counts = recap(out)
    for name in healthy:
        c = counts.get(name, {})
        check(c.get('changed') == 0 and c.get('failed') == 0 and c.get('ok', 0) >= 6,
              'state.yml again: %s: %s' % (name, c))
    check_down_host(counts, 'state.yml again')

    # Check mode of everything, after h1's power cycle was called off with an ad-hoc run (on
    # the host's default platform directory and tools): the actions and h1's power cycle
    # would change, the journals show only reads and no file or state changes.
    rc, out = fleet.ansible(['ansible', '-i', inventory, 'h1', '-m', 'varden.hsa.power_cycle',
                             '-a', 'state=cancelled'], 'ansible h1 -m varden.hsa.power_cycle')
    check(rc == 0 and fleet.state('h1').get('bios', {}).get('fullPowerCyclePending') is False,
          'the ad-hoc cancel on h1: exit status %d: %s' % (rc, out[-2000:]))
    before = {name: (len(fleet.journal(name)), fleet.state_files(name)) for name in fleet.hosts}
    rc, out = fleet.playbook(inventory, 'site.yml', '--check')
    counts = recap(out)
    for name in healthy:
        records = fleet.journal(name)[before[name][0]:]
        check(records, '%s: check mode ran no tool' % name)
        check(not writes_in(records), '%s: check mode wrote: %s' % (name, writes_in(records)))
        check(fleet.state_files(name) == before[name][1], '%s: check mode changed files' % name)
        # controller_reset, the upload and the role's collection (no fetch without a file),
        # and h1's power cycle.
        would = 4 if name == 'h1' else 3
        check(counts.get(name, {}).get('changed') == would and counts[name].get('failed') == 0,
              'check mode: %s: %s, not %d changes' % (name, counts.get(name), would))
    if failures:
        show('site.yml --check', out)
        return

    # The README's playbook as written, on hosts laid out as installed servers: the state
    # holds, so only the role's collection, fetch and removal change.
    book = os.path.join(fleet.work, 'site.yml')
    write(book, readme_playbook(fleet.source))
    rc, out = fleet.playbook(fleet.readme_inventory(), book)
    counts = recap(out)
    check(rc == 2, "README's playbook: exit status %d, not 2" % rc)
    for name in healthy:
        c = counts.get(name, {})
        check(c.get('changed') == 3 and c.get('failed') == 0,
              "README's playbook: %s: %s" % (name, c))
    check_down_host(counts, "README's playbook")
    check_fetched(os.path.join(fleet.work, 'triage'), healthy, "README's playbook fetched")
    if failures:
        show("README's playbook", out)


def inside(work, build, source):
    """The test in the control node's namespaces; it ends every process it started and
    removes the work directory itself, so a run whose caller died leaves nothing either."""
    fleet = Fleet(work, build, source)
    try:
        fleet.up()
        if not failures:
            scenario(fleet)
    finally:
        fleet.down()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--host':
        host_main(sys.argv[2])
        return 1
    if len(sys.argv) == 5 and sys.argv[1] == '--inside':
        inside(*sys.argv[2:])
    else:
        if len(sys.argv) != 3:
            sys.stderr.write(__doc__)
            return 2
        build, source = (os.path.abspath(p) for p in sys.argv[1:])
        if os.geteuid() != 0:
            print('fleet_test: needs root (network namespaces, mounts, sshd)')
            return 1
        for program in ('ansible-playbook', 'ssh', 'ssh-keygen', 'unshare', 'ip'):
            check(shutil.which(program), '%s is not installed (make deps)' % program)
        check(os.path.isfile('/usr/sbin/sshd') or shutil.which('sshd'),
              'sshd is not installed (make deps: openssh-server)')
        if not failures:
            work = tempfile.mkdtemp(prefix='qxhsa-fleet-')
            os.chmod(work, 0o755)
            try:
                # The control node and the bridge get a network namespace of their own.
                done = subprocess.run(
                    ['unshare', '--net', '--mount', '--propagation', 'private', '--fork',
                     '--kill-child', '--', sys.executable, os.path.abspath(__file__), '--inside',
                     work, build, source], timeout=PLAYBOOKS * PLAYBOOK_SECONDS + 30)
                check(done.returncode == 0, 'the fleet run ended with status %d'
                      % done.returncode)
            except subprocess.TimeoutExpired:
                check(False, 'the fleet run took too long')
            finally:
                shutil.rmtree(work, ignore_errors=True)
                check(not os.path.exists(work), '%s was left behind' % work)
        for what in failures:
            print('FAILED: ' + what)
        print('%d passed, %d failed' % (0 if failures else 1, 1 if failures else 0))
        return 1 if failures else 0
    for what in failures:
        print('FAILED: ' + what)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

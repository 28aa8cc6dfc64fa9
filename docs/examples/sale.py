"""A sale receipt through KasixProj.Kasix from Python on Windows (pywin32).

    py -3-32 sale.py [port]        (default 1: COM1)

The interpreter's bitness must match the registered DLLs (32-bit Python for
the 32-bit Kasix.dll). With the type library (gencache.EnsureDispatch) every
method returns a tuple: its result first, then each by-reference argument as
the component left it, here the answer pair (Rezultat, IzlezenStatus).
"""
import sys

import pywintypes
import win32com.client

REFUSED = ("0.0 ", "0.1 ", "1.1 ", "2.0 ")


def done(kasa, answer, what):
    """True when the step went through: the exchange completed and no status
    line that means "refused" is raised."""
    ok, rezultat, status = answer[0], answer[-2], answer[-1]
    if not ok:
        print(f"{what}: no answer from the printer ({rezultat})")
        return False
    lines = kasa.DijagnostikaPrevedi(status)
    if any(code in lines for code in REFUSED):
        print(f"{what}: refused by the printer:\n{lines}")
        return False
    print(f"{what}: done")
    return True


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    kasa = win32com.client.gencache.EnsureDispatch("KasixProj.Kasix")
    print("Kasix", kasa.VerzijaKasix())
    handle = kasa.InicirajPort(port)
    if handle <= 0:
        print(f"port {port} not opened: serial library code {handle}")
        return 1
    try:
        sold = (
            done(kasa, kasa.PocniSmetka("", ""), "open receipt")
            # Description, quantity, unit price, tax rate in per cent.
            and done(kasa, kasa.PecatiRed("Jogurt 0.5l", 2, 48.5, 5, "", ""), "line")
            # Cash ("P"): 100.00 handed over, the printer prints the change.
            and done(kasa, kasa.PlakanjeNaSmetkaSoNacin("Vi blagodarime", "", "P", 100, "", ""),
                     "payment")
            and done(kasa, kasa.ZatvaranjeNaSmetka("", ""), "close receipt")
        )
    except pywintypes.com_error as error:
        # A run-time failure: DISP_E_EXCEPTION with the component's code in
        # the exception information.
        hresult, text, excepinfo, _ = error.args
        code = excepinfo[5] if excepinfo else hresult
        print(f"failed with 0x{code & 0xFFFFFFFF:08X}: {text}")
        sold = False
    kasa.ZatvoriPort()
    if not sold:
        return 1
    print("Receipt printed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())

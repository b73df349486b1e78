"""The posterior means of runs under the default priors (SET-default) against
those under flat priors (SET-flat), in units of the flat run's posterior sd:
the scalars of posterior, and the fixed levels and covariates of solutions.
Usage: compare.py SET...   (in the folder holding SET-default and SET-flat)"""
import sys
def post(p):
    out={}
    for line in open(p):
        f=line.split()
        if len(f)>=3 and f[0] not in('name','concordance','prior'):
            try: out[f[0]]=(float(f[1]),float(f[2]))
            except: pass
    return out
def sol(p):
    out={}
    lines=open(p).read().split('\n')
    hdr=lines[0].split()
    for l in lines[1:]:
        f=l.split()
        if len(f)<4: continue
        d=dict(zip(hdr,f))
        if d.get('kind') in ('fixed','covariate'):
            out[d['kind']+':'+d.get('effect','')+':'+d['level']]=(float(d['mean']),float(d['psd']))
    return out
for s in sys.argv[1:]:
    a=post(f'{s}-default/posterior'); b=post(f'{s}-flat/posterior')
    a.update(sol(f'{s}-default/solutions')); b.update(sol(f'{s}-flat/solutions'))
    print(s)
    worst=0  # the largest over the parameters, not over loglik and h2, which derive from them
    for k in b:
        if k in a:
            z=(a[k][0]-b[k][0])/b[k][1] if b[k][1]>0 else 0
            if k not in ('loglik', 'h2'): worst=max(worst,abs(z))
            print(f'  {k:14s} default {a[k][0]:.6g} ({a[k][1]:.3g})  flat {b[k][0]:.6g} ({b[k][1]:.3g})  diff/sd {z:+.3f}')
    print('  largest |diff|/sd of a parameter', round(worst,3))
